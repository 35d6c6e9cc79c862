// Archives whose reads the operating system fails (EIO, as a failing disk or a network file system
// gives). A record that could not be read is not a record that is missing: whatever reads fail, a
// command that exits 0 wrote exactly what a clean run writes, and a bake that fails leaves no
// manifest. strace injects the errors into chosen pread64 calls of each thread; one failed read is
// made good by the read-ahead's second read, two in a row are not.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.hpp"
#include "support/hostile_world.hpp"
#include "marrowvale/dat/io_error.hpp"

namespace marrowvale::hostile {
namespace {

const std::string kStrace = "/usr/bin/strace";

// LeakSanitizer cannot work under a tracer, and would fail a sanitized command that did not fail.
void without_leak_checks() { ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1); }

// Filler records far larger than a read-ahead, between the records a bake reads, so that each of
// those records costs reads of its own and a failure can hit any one of them alone.
World spread_out_world() {
  World w = World::standard();
  const Bytes filler(300 * 1024, 0x5A);
  for (const std::uint32_t id : {0x01000001u + 0x800000, 0x01000002u + 0x800000, 0x02000001u + 0x800000,
                                 0x12000001u + 0x800000})
    w.portal.put(id, filler);
  w.cell.put(0xA9B40000, filler);  // between nothing and the landblock's records
  w.cell.put(0xA9B50000, filler);
  return w;
}

class FailingRead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run_binary(kStrace, {"-o", "/dev/null", "/bin/true"}, scratch.path()).status != 0) {
      GTEST_SKIP() << "strace cannot trace here (scripts/install-deps installs it)";
    }
    written = spread_out_world().write(scratch / "dat");
  }

  std::vector<std::string> bake_args(const fs::path& out) const {
    return {STRAVIK_BIN, "--dat-dir", written.dir.string(), "--landblocks", std::string(kBothLandblocks),
            "--out",     out.string()};
  }

  // A clean bake of both landblocks into `name`.
  fs::path bake_into(const std::string& name) const {
    const fs::path out = scratch / name;
    const std::vector<std::string> args = bake_args(out);
    EXPECT_EQ(run_stravik({args.begin() + 1, args.end()}, scratch.path()).status, 0);
    return out;
  }

  // Runs the command that `command_for(out)` names, first cleanly, then with every way of failing
  // reads: each run either wrote what the clean one did or failed with the system's error, leaving
  // no `proof` file (a manifest) behind.
  void expect_clean_or_failed(const std::function<std::vector<std::string>(const fs::path&)>& command_for,
                              const std::string& proof = "") const {
    const std::vector<std::string> clean = command_for(scratch / "clean");
    ASSERT_EQ(run_binary(clean.front(), {clean.begin() + 1, clean.end()}, scratch.path()).status, 0);
    const auto expected = regular_files(scratch / "clean");
    const int reads = reads_of(command_for(scratch / "counted"));
    ASSERT_GT(reads, 4);
    int failed = 0;
    int run_no = 0;
    for (const std::string& when : failures(reads)) {
      SCOPED_TRACE("reads failing: " + when);
      const fs::path out = scratch / ("out" + std::to_string(run_no++));
      const RunResult r = traced(command_for(out), when);
      ASSERT_FALSE(r.timed_out) << r;
      ASSERT_EQ(r.signal, 0) << r;
      if (never_started(r)) continue;
      if (r.status == 0) {
        EXPECT_EQ(regular_files(out), expected) << r;
        continue;
      }
      ++failed;
      EXPECT_EQ(r.status, 1) << r;
      if (!proof.empty()) {
        EXPECT_FALSE(fs::exists(out / proof)) << r;
      }
      EXPECT_NE(r.err.find("Input/output error (os error 5)"), std::string::npos) << r;
    }
    EXPECT_GT(failed, 0) << "no injected failure reached the command";
  }

  // The command under strace, the reads named by `when` failing with EIO (or none traced when empty).
  RunResult traced(std::vector<std::string> command, const std::string& when) const {
    std::vector<std::string> args = {"-f", "-o", "/dev/null", "-e", "trace=pread64"};
    if (!when.empty()) args.back() = "inject=pread64:error=EIO:when=" + when;
    args.insert(args.end(), command.begin(), command.end());
    return run_binary(kStrace, args, scratch.path(), without_leak_checks);
  }

  // How many pread64 calls the busiest thread of a clean run makes: past it nothing is injected.
  int reads_of(const std::vector<std::string>& command) const {
    const fs::path log = scratch / "reads.log";
    std::vector<std::string> args = {"-f", "-o", log.string(), "-e", "trace=pread64"};
    args.insert(args.end(), command.begin(), command.end());
    EXPECT_EQ(run_binary(kStrace, args, scratch.path(), without_leak_checks).status, 0);
    std::map<std::string, int> per_thread;
    std::istringstream lines(slurp(log));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("pread64(") != std::string::npos) ++per_thread[line.substr(0, line.find(' '))];
    }
    int most = 0;
    for (const auto& [thread, n] : per_thread) most = std::max(most, n);
    return most;
  }

  // The dynamic loader's own reads count too: a command that cannot even start proves nothing.
  static bool never_started(const RunResult& r) {
    return r.status == 127 && r.err.find("error while loading shared libraries") != std::string::npos;
  }

  // Every way of failing: each read alone, each two in a row, and each read with all after it.
  static std::vector<std::string> failures(int reads) {
    std::vector<std::string> out;
    for (int n = 1; n <= reads; ++n) {
      for (const std::string& when : {std::to_string(n), std::to_string(n) + ".." + std::to_string(n + 1),
                                      std::to_string(n) + "+"})
        out.push_back(when);
    }
    return out;
  }

  ScratchDir scratch;
  Written written;
};

TEST_F(FailingRead, ABakeEitherMatchesTheCleanBakeOrFailsWithoutAManifest) {
  expect_clean_or_failed([&](const fs::path& out) { return bake_args(out); }, "bake-source.sha256");
}

// The map reads the same records through the library; a picture drawn from a read that failed
// would show a landblock without its buildings or with dots for trees.
TEST_F(FailingRead, AMapEitherMatchesTheCleanMapOrFailsWithTheError) {
  const fs::path baked = bake_into("baked");
  expect_clean_or_failed([&](const fs::path& out) {
    return std::vector<std::string>{STRAVIK_MAP_BIN, "--dat-dir", written.dir.string(), "--baked", baked.string(),
                                    "--out",         out.string(), "--world"};
  });
}

// A placement file the system will not open is not a damaged file: the map ends with the
// system's error, as for any other failed read, instead of counting a damaged placement file.
TEST_F(FailingRead, APlacementFileTheSystemRefusesEndsTheMapWithItsError) {
  const fs::path baked = bake_into("baked");
  const fs::path refused = baked / "0xA9B4.scenery.jsonl";
  for (const char* what : {"landblock", "world"}) {
    SCOPED_TRACE(what);
    std::vector<std::string> args = {"-f",           "-o",      "/dev/null", "-P",          refused.string(),
                                     "-e",           "inject=openat:error=EACCES",          STRAVIK_MAP_BIN,
                                     "--dat-dir",    written.dir.string(), "--baked",   baked.string(),
                                     "--out",        (scratch / what).string()};
    if (what == std::string("world")) args.push_back("--world");
    const RunResult r = run_binary(kStrace, args, scratch.path(), without_leak_checks);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("Error: read " + refused.string() + "\n"), std::string::npos) << r;
    EXPECT_NE(r.err.find(IoError::from_errno(EACCES).to_string()), std::string::npos) << r;
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r;
  }
}

}  // namespace
}  // namespace marrowvale::hostile
