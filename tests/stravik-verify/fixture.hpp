/*
 * Writes a small world of archives into a scratch directory and bakes it once per mode, so a test
 * starts with two finished directories to damage, bake into again or check. Checks go through
 * `verify` in this process, which returns the report itself, or through the `stravik-verify`
 * command, run as a child whose exit status and standard error come back. Googletest builds a new
 * fixture object for each test, so one test's damage does not reach the next.
 */
#pragma once

// A small world baked by the built `stravik` in both modes, and ways to run both commands on it.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/helpers.hpp"
#include "support/world.hpp"
#include "verify.hpp"

namespace marrowvale::test {

namespace fs = std::filesystem;

// Landblocks the world bakes without failing; kNotInCell has no terrain record.
inline const std::vector<std::uint16_t> kBakeable = {kWithBuildings, kNoObjectRecord, kBadObjectRecord};
// Both ends are included, so a bake covers three landblocks, the count the tests expect in
// manifests and summaries.
inline const std::string kBakeableSelection = "0xA9B4..0xA9B6";

inline std::string file_of(std::uint16_t lb) { return fmt::format("0x{:04X}.scenery.jsonl", lb); }
inline std::string sidecar_of(std::uint16_t lb) { return file_of(lb) + ".sha256"; }

// Starts `binary` with `args`, standard output and error to `err_path` (or nowhere); returns its pid.
inline pid_t spawn(const std::string& binary, std::vector<std::string> args,
                   const std::string& err_path = "/dev/null") {
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // The array must end in a null pointer. The others point into the strings of `args`, which must
  // stay unchanged until the spawn.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn returns its error instead of setting errno; -1 lets callers test for a pid above
  // 0.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline RunOutcome run_verify(const fs::path& scratch, const std::vector<std::string>& args) {
  const std::string err_path = (scratch / "verify-stderr.txt").string();
  RunOutcome out;
  const pid_t pid = spawn(STRAVIK_VERIFY_BIN, args, err_path);
  int wstatus = 0;
  // A child that failed to start or died by a signal leaves the status at its initial value.
  // Waiting first also means the error text is complete when it is read.
  if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) out.status = WEXITSTATUS(wstatus);
  out.err = read_file(err_path);
  fs::remove(err_path);
  return out;
}

class BakedWorld : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dats());
    write_world(world, dats());
    for (const auto& [dir, mode] : {std::pair{ace(), "ace-compat"}, std::pair{strict(), "strict"}}) {
      const auto r = bake(dir, mode);
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  fs::path dats() const { return scratch.path() / "dats"; }
  fs::path ace() const { return scratch.path() / "ace"; }
  fs::path strict() const { return scratch.path() / "strict"; }
  RunOutcome bake(const fs::path& out, const std::string& mode, const std::string& selection = kBakeableSelection,
                  const fs::path& dat_dir = {}) {
    return run_stravik(scratch.path(), {"--dat-dir", (dat_dir.empty() ? dats() : dat_dir).string(), "--landblocks",
                                        selection, "--out", out.string(), "--mode", mode});
  }
  VerifyReport check(const fs::path& dir, bool with_dats, bool rebake) {
    VerifyOptions options{dir, with_dats ? std::optional(dats()) : std::nullopt, rebake};
    auto report = verify(options);
    // The error is evaluated only when the expectation fails, so a good report is never asked for
    // one.
    EXPECT_TRUE(report.has_value()) << report.error().report();
    return report ? *report : VerifyReport{};
  }

  ScratchDir scratch;
  World world = make_world();
};

}  // namespace marrowvale::test
