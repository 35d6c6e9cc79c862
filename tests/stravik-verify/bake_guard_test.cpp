// The two ways a baked directory could lie about itself, mended in `stravik`: two runs writing
// it at once, and a manifest left beside files a later run has rewritten.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "fixture.hpp"
#include "marrowvale/common/fd.hpp"
#include "marrowvale/common/version.hpp"

namespace marrowvale {
namespace {

using namespace test;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(BakedWorld, SecondBakeIsRefusedWhileTheDirectoryIsLockedAndWritesNothing) {
  const fs::path out = scratch.path() / "busy";
  fs::create_directory(out);
  {
    UniqueFd held(::open(out.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    const auto r = bake(out, "ace-compat");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: lock --out `" + out.string() +
                         "`\n\nCaused by:\n    the directory is being written by another bake\n");
    EXPECT_TRUE(names_in(out).empty());
    Problems problems;
    check_not_being_written(out, problems);
    EXPECT_EQ(problems, (Problems{{out, "a bake is writing this directory right now"}}));
  }
  // Released with its holder, and the lock left no file behind.
  const auto r = bake(out, "ace-compat");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_in(out), names_in(ace()));
}

TEST_F(BakedWorld, SecondBakeIsRefusedWhileAnotherBakeRuns) {
  const fs::path out = scratch.path() / "slow";
  const pid_t first = spawn(STRAVIK_BIN, {"--dat-dir", dats().string(), "--landblocks", kBakeableSelection, "--out",
                                          out.string(), "--throttle-ms", "1500"});
  ASSERT_GT(first, 0);
  // Wait until the first run has written its first file, so it certainly holds the lock.
  for (int i = 0; i < 500 && !fs::exists(out / sidecar_of(kWithBuildings)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto r = bake(out, "strict");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, testing::HasSubstr("the directory is being written by another bake"));
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  // A killed holder leaves the directory free.
  EXPECT_EQ(bake(out, "strict").status, 0);
}

// What an earlier bake's manifest says, and whether a later run that fails part way must remove it.
struct StaleCase {
  const char* name;
  std::function<void(std::string&)> edit;  // turns this run's manifest into the earlier one's
  bool removed;
};

void replace(std::string& text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

const StaleCase kStale[] = {
    {"SameInputs", [](std::string&) {}, false},
    {"OnlyCountsDiffer", [](std::string& m) { replace(m, "3 baked, 0 skipped", "9 baked, 1 skipped"); }, false},
    {"OtherMode", [](std::string& m) { replace(m, "bake-mode\tace-compat", "bake-mode\tstrict"); }, true},
    {"OtherRegion", [](std::string& m) { replace(m, "0x13000000", "0x13000001"); }, true},
    {"OtherCellArchive", [](std::string& m) { replace(m, "client_cell_1.dat\t", "client_cell_1.dat\t0"); }, true},
    // The tool version tells who wrote the files; the inputs alone decide their bytes.
    {"OtherToolVersion",
     [](std::string& m) {
       replace(m, "stravik-cli/" MARROWVALE_VERSION_STRING, "stravik-cli/" MARROWVALE_VERSION_STRING ".1");
     },
     false},
    {"NotAManifest", [](std::string& m) { m = "junk"; }, true},
};

class StaleManifest : public BakedWorld, public testing::WithParamInterface<StaleCase> {};

TEST_P(StaleManifest, IsRemovedBeforeTheFirstFileUnlessItNamesTheSameInputs) {
  const StaleCase& c = GetParam();
  std::string earlier = read_file(ace() / "bake-source.sha256");
  c.edit(earlier);
  write_file(ace() / "bake-source.sha256", earlier);
  // The run rewrites every landblock's files (a run of other inputs must cover them all), then
  // fails on a terrain record it cannot decode.
  write_file(scratch.path() / "list.txt", fmt::format("0x{:04X}\n0x{:04X}\n0x{:04X}\n0x{:04X}\n", kWithBuildings,
                                                      kNoObjectRecord, kBadObjectRecord, kBadTerrain));
  const auto failed = bake(ace(), "ace-compat", "@" + (scratch.path() / "list.txt").string());
  ASSERT_EQ(failed.status, 1);
  ASSERT_THAT(failed.err, testing::HasSubstr("parse CellLandblock"));
  if (c.removed) {
    EXPECT_FALSE(fs::exists(ace() / "bake-source.sha256"));
  } else {
    EXPECT_EQ(read_file(ace() / "bake-source.sha256"), earlier);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StaleManifest, testing::ValuesIn(kStale),
                         [](const auto& info) { return std::string(info.param.name); });

// A later run into a directory that holds an earlier bake: the files it would leave of the earlier
// one under its own manifest are what decides.
struct LaterRun {
  const char* name;
  bool remove_manifest;
  const char* mode;
  const char* selection;
  std::string refusal;  // empty when the run goes on
};

const LaterRun kLater[] = {
    {"OtherModeLeavingFiles", false, "strict", "0xA9B4",
     "it holds 2 placement files of an earlier bake (ace-compat mode) that this selection does not rewrite, "
     "0xA9B5.scenery.jsonl among them; bake into a fresh --out, or select landblocks that cover them"},
    {"OtherModeLeavingOneFile", false, "strict", "0xA9B5..0xA9B6",
     "it holds 1 placement file of an earlier bake (ace-compat mode) that this selection does not rewrite, "
     "0xA9B4.scenery.jsonl among them; bake into a fresh --out, or select landblocks that cover them"},
    {"OtherModeCoveringEveryFile", false, "strict", "0xA9B4..0xA9B7", ""},
    {"SameInputsLeavingFiles", false, "ace-compat", "0xA9B4", ""},
    {"NoManifestLeavingFiles", true, "strict", "0xA9B4", ""},
};

class MixedBakes : public BakedWorld, public testing::WithParamInterface<LaterRun> {};

TEST_P(MixedBakes, AreRefusedBeforeAnythingIsWritten) {
  const LaterRun& c = GetParam();
  if (c.remove_manifest) fs::remove(ace() / "bake-source.sha256");
  std::map<std::string, std::string> before;
  for (const std::string& name : names_in(ace())) before[name] = read_file(ace() / name);
  const auto r = bake(ace(), c.mode, c.selection);
  if (c.refusal.empty()) {
    EXPECT_EQ(r.status, 0) << r.err;
    return;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: refuse to mix two bakes in --out `" + ace().string() + "`\n\nCaused by:\n    " +
                       c.refusal + "\n");
  std::map<std::string, std::string> after;
  for (const std::string& name : names_in(ace())) after[name] = read_file(ace() / name);
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Table, MixedBakes, testing::ValuesIn(kLater),
                         [](const auto& info) { return std::string(info.param.name); });

// Re-baking some landblocks with the same inputs leaves files the new manifest does not count; a
// re-bake shows them sound.
TEST_F(BakedWorld, UpdatingSomeLandblocksLeavesABakeThatReBakesClean) {
  ASSERT_EQ(bake(ace(), "ace-compat", "0xA9B4").status, 0);
  auto r = run_verify(scratch.path(), {"--baked", ace().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, testing::HasSubstr("says 1 landblock baked but the directory holds 3 placement files; the "
                                        "others may come from an earlier bake: --rebake checks each one\n"));
  r = run_verify(scratch.path(), {"--baked", ace().string(), "--dat-dir", dats().string(), "--rebake"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "stravik-verify: 3 landblocks checked (files and lines, archives, re-bake), 0 problems\n");
}

TEST_F(BakedWorld, SomethingElseAtTheManifestNameFailsWhereTheManifestIsWritten) {
  fs::remove(ace() / "bake-source.sha256");
  fs::create_directory(ace() / "bake-source.sha256");
  const auto r = bake(ace(), "strict");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, testing::EndsWith("Error: write " + (ace() / "bake-source.sha256").string() +
                                       "\n\nCaused by:\n    Is a directory (os error 21)\n"));
  EXPECT_TRUE(fs::is_directory(ace() / "bake-source.sha256"));
}

// Runs of either mode into one directory, each killed at a random moment: whatever is left, no
// sidecar disagrees with its file, and when a manifest is there, every file a sidecar vouches for
// is what a bake of the manifest's inputs writes. Files without a (well-formed) sidecar are ones a
// killed run was writing; the sidecar check reports them.
TEST_F(BakedWorld, KilledBakesLeaveNoSidecarOrManifestThatDisagreesWithTheFiles) {
  const fs::path out = scratch.path() / "killed";
  fs::create_directory(out);  // a run killed before creating it would leave nothing to check
  std::string list;
  for (int i = 0; i < 40; ++i) list += fmt::format("0x{:04X}\n", kBakeable[static_cast<std::size_t>(i) % 3]);
  write_file(scratch.path() / "list.txt", list);
  std::mt19937 random(20261213);
  for (int round = 0; round < 30; ++round) {
    const bool strict = random() % 2 == 0;
    const pid_t pid = spawn(STRAVIK_BIN, {"--dat-dir", dats().string(), "--landblocks",
                                          "@" + (scratch.path() / "list.txt").string(), "--out", out.string(),
                                          "--mode", strict ? "strict" : "ace-compat", "--throttle-ms", "2"});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 150000));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    const VerifyReport report = check(out, true, true);
    std::set<fs::path> unvouched;
    for (const Problem& p : report.problems) {
      EXPECT_THAT(p.what, testing::Not(testing::HasSubstr("differs from its sidecar"))) << format_problem(p);
      if (p.what == "no sidecar") unvouched.insert(p.path);
      if (p.path.extension() == ".sha256" && p.path.filename() != "bake-source.sha256") {
        unvouched.insert(fs::path(p.path).replace_extension());
      }
    }
    for (const Problem& p : report.problems) {
      if (p.what.find("re-bake") != std::string::npos) {
        EXPECT_TRUE(unvouched.contains(p.path)) << "round " << round << ": " << format_problem(p);
      }
    }
  }
}

}  // namespace
}  // namespace marrowvale
