/*
 * Runs the bake command against a small world on disk and checks its exit status, its standard
 * error and the files it leaves, against values the test helpers work out apart from it.
 * BakeFixture puts the archives in dats(), and bake() starts a run that writes to out(). A test
 * then reads the output back, as single files or through snapshot(), and looks for log lines with
 * has_log(). The expected manifest is built from the archives as they stand on disk when
 * manifest() is called.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "marrowvale/bake/run.hpp"
#include "marrowvale/common/version.hpp"
#include "support/helpers.hpp"
#include "support/world.hpp"

namespace marrowvale {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_stravik;
using test::ScratchDir;
using test::sha256_hex;
using test::World;

// A last line without a line feed comes out the same as one with it, so a test that cares about
// the final byte checks it separately. Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Sorted by file name, so the result does not depend on directory order. The iterator throws if
// dir does not exist, so a call also requires that the directory was made.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = read_file(e.path());
  return out;
}

// The level is padded to five characters, so WARN is looked for with two blanks before "stravik]".
// The closing line feed ties the message to the end of its line, while the text before the level,
// such as the time, is left open.
bool has_log(const std::string& err, std::string_view level, const std::string& message) {
  return err.find(fmt::format("{:<5} stravik] {}\n", level, message)) != std::string::npos;
}

// A world on disk with a landblock list file, and the argument lists that bake it.
class BakeFixture : public testing::Test {
 protected:
  // Only the archive directory is made here. A test that needs something in the output directory
  // beforehand creates it itself.
  void SetUp() override {
    fs::create_directory(dats());
    test::write_world(world, dats());
  }
  fs::path dats() const { return scratch.path() / "dats"; }
  fs::path out() const { return scratch.path() / "out"; }
  fs::path list_file(const std::string& text) {
    const fs::path p = scratch.path() / "list.txt";
    test::write_file(p, text);
    return p;
  }
  // The landblocks text is passed on as it stands: one id, an inclusive range such as
  // 0xA9B4..0xA9B5, or @ and the path of a list file. The extra arguments follow the fixed ones.
  test::RunOutcome bake(const std::string& landblocks, std::vector<std::string> extra = {},
                        const std::vector<std::string>& env = {}) {
    std::vector<std::string> args{"--dat-dir", dats().string(), "--landblocks", landblocks, "--out", out().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_stravik(scratch.path(), args, env);
  }
  std::string manifest(std::string_view mode, std::uint32_t region, std::size_t baked, std::size_t skipped) const {
    return fmt::format(
        "client_portal.dat\t{}\nclient_cell_1.dat\t{}\nclient_local_English.dat\t{}\n"
        "bake-tool-version\tmarrowvale-stravik/" MARROWVALE_VERSION_STRING " + stravik-cli/" MARROWVALE_VERSION_STRING "\nregion-did\t0x{:08X}\n"
        "bake-mode\t{}\nlandblocks\t{} baked, {} skipped\n",
        sha256_hex(read_file(dats() / "client_portal.dat")), sha256_hex(read_file(dats() / "client_cell_1.dat")),
        sha256_hex(read_file(dats() / "client_local_English.dat")), region, mode, baked, skipped);
  }

  ScratchDir scratch;
  World world = test::make_world();
};

// The flag goes on the command line and the canonical name is expected in the manifest. They
// differ for ace_compat, which is recorded as ace-compat.
struct ModeCase {
  const char* flag;
  BakeMode mode;
  const char* canonical;
};

class BakeBothModes : public BakeFixture, public testing::WithParamInterface<ModeCase> {};

TEST_P(BakeBothModes, FilesMatchIndependentlyComputedPlacements) {
  const ModeCase& m = GetParam();
  // Five entries besides the comment: 0xA9B7 has no terrain record and is skipped, the other four
  // are baked. The damaged object record of 0xA9B6 costs a warning, not the landblock.
  const fs::path list = list_file(
      "0xA9B4\n0xA9B5\n# no buildings above, a damaged object record below\n"
      "0xA9B6\n0xA9B7\n0xA9B4\n");
  auto run = bake("@" + list.string(), {"--mode", m.flag, "--verbose"}, {"SPDLOG_LEVEL=stravik=debug"});
  ASSERT_EQ(run.status, 0) << run.err;

  std::vector<std::uint64_t> counts;
  // kWithBuildings has to come first, because counts.front() below stands for the landblock that
  // is listed twice.
  for (std::uint16_t lb : {test::kWithBuildings, test::kNoObjectRecord, test::kBadObjectRecord}) {
    SCOPED_TRACE(fmt::format("LB 0x{:04X}", lb));
    const fs::path file = out() / fmt::format("0x{:04X}.scenery.jsonl", lb);
    const std::string bytes = read_file(file);
    const auto expected = test::expected_lines(world, lb, m.mode);
    EXPECT_EQ(lines_of(bytes), expected);
    // lines_of() would hide a missing final line feed. A landblock without placements may have an
    // empty file.
    EXPECT_TRUE(bytes.empty() || bytes.back() == '\n');
    EXPECT_EQ(read_file(file.string() + ".sha256"), sha256_hex(bytes) + "\n");
    counts.push_back(expected.size());
    const std::size_t buildings = test::expected_footprints(world, lb).size();
    EXPECT_TRUE(has_log(run.err, "DEBUG",
                        fmt::format("LB 0x{:04X}: {} placements ({} buildings collide-blocking) → {}", lb,
                                    expected.size(), buildings, file.string())));
  }
  counts.push_back(counts.front());  // listed twice, baked twice
  EXPECT_FALSE(fs::exists(out() / "0xA9B7.scenery.jsonl"));
  EXPECT_EQ(read_file(out() / "bake-source.sha256"), manifest(m.canonical, 0x13000000, 4, 1));

  EXPECT_TRUE(has_log(run.err, "WARN", "LB 0xA9B7: CellLandblock 0xA9B7FFFF not in cell.dat — skipping"));
  // The reader's error has two frames; the record keeps them on its one line.
  EXPECT_TRUE(has_log(run.err, "WARN",
                      "LB 0xA9B6: LandblockInfo 0xA9B6FFFE parse failed: Binary read error: failed to fill whole "
                      "buffer at 0x0; While parsing field 'id' in LandblockInfo at 0x0"));
  // Every line is a whole log record, except the closing summary.
  const std::regex record(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (ERROR|WARN |INFO |DEBUG) stravik\] .*)");
  const std::vector<std::string> lines = lines_of(run.err);
  ASSERT_FALSE(lines.empty());
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], record)) << lines[i];
  // Cuts the first 16 digits of each hash out of a manifest. The first hash starts at 18, after
  // name and tab. A hash and its line feed take 65, so the second starts at 18 + 65 + 18 = 101.
  // The third name takes 25 with its tab, so its hash starts at 101 + 65 + 25 = 191. The zeros
  // passed here come after the hashes and do not move them.
  const std::string hashes = manifest(m.canonical, 0, 0, 0);
  EXPECT_TRUE(has_log(run.err, "INFO",
                      fmt::format("pre-flight ok: portal_hash={} cell_hash={} local_hash={}", hashes.substr(18, 16),
                                  hashes.substr(18 + 65 + 18, 16), hashes.substr(18 + 65 + 18 + 65 + 25, 16))));

  // Of four counts the median is the upper middle one, sorted[2]. Counts of 3, 5, 8 and 8 would
  // give 3/8/8, a total of 24 and 4 nonzero.
  std::vector<std::uint64_t> sorted = counts;
  std::sort(sorted.begin(), sorted.end());
  const auto total = std::accumulate(sorted.begin(), sorted.end(), std::uint64_t{0});
  const auto nonzero = std::count_if(sorted.begin(), sorted.end(), [](std::uint64_t n) { return n != 0; });
  EXPECT_TRUE(run.err.ends_with(
      fmt::format("stravik done: 4 LBs baked, 1 skipped, placements min/p50/max={}/{}/{} total={} nonzero_lbs={}\n",
                  sorted[0], sorted[2], sorted[3], total, nonzero)))
      << run.err;

  // The same inputs into the same directory rewrite byte-identical files.
  const auto first = snapshot(out());
  // This run has neither --verbose nor the log level setting, so the files must not depend on
  // logging either.
  ASSERT_EQ(bake("@" + list.string(), {"--mode", m.flag}).status, 0);
  EXPECT_EQ(snapshot(out()), first);
}

INSTANTIATE_TEST_SUITE_P(Modes, BakeBothModes,
                         testing::Values(ModeCase{"ace_compat", BakeMode::AceCompat, "ace-compat"},
                                         ModeCase{"strict", BakeMode::Strict, "strict"}),
                         [](const auto& info) {
                           // Test names take letters, digits and underscores, so ace-compat cannot
                           // be used as it is. The std::string makes this a comparison of text
                           // instead of pointers.
                           return std::string(info.param.canonical == std::string("strict") ? "Strict" : "AceCompat");
                         });

// Guards the world itself: without these differences the comparisons above would prove little.
TEST(BakeWorld, ExercisesBuildingsRoadsSlopesAndDamagedRecords) {
  const World w = test::make_world();
  const auto boxes = test::expected_footprints(w, test::kWithBuildings);
  ASSERT_EQ(boxes.size(), 2u);  // the hollow model has no footprint
  // The same landblock with and without its footprints: the smaller count with them shows that the
  // buildings do block placements.
  const auto with = test::expected_placements(w, test::kWithBuildings, BakeMode::AceCompat, boxes);
  const auto without = test::expected_placements(w, test::kWithBuildings, BakeMode::AceCompat, {});
  EXPECT_GT(with.size(), 10u);
  EXPECT_LT(with.size(), without.size());

  World no_roads = w;
  // Clears the low two bits of each terrain word and keeps the rest. The count only has to change,
  // in either direction.
  for (auto& word : no_roads.terrain.at(test::kWithBuildings).terrain) word &= 0xFFFC;
  EXPECT_NE(test::expected_placements(no_roads, test::kWithBuildings, BakeMode::AceCompat, boxes).size(), with.size());
  // If both modes gave the same count here, the two parameter runs above could pass with the mode
  // ignored.
  EXPECT_LT(test::expected_placements(w, test::kWithBuildings, BakeMode::Strict, boxes).size(), with.size());
  EXPECT_FALSE(LandblockInfo::unpack(w.raw_cell.at(0xA9B6FFFE)));
}

TEST_F(BakeFixture, EmptyListStillWritesManifestAndSummary) {
  const fs::path list = list_file("# nothing to bake\n\n");
  // No mode or region is given, so the expected manifest also pins the defaults, ace-compat and
  // 0x13000000.
  auto run = bake("@" + list.string());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(snapshot(out()),
            (std::map<std::string, std::string>{{"bake-source.sha256", manifest("ace-compat", 0x13000000, 0, 0)}}));
  // Without a baked landblock the summary has no placements part, and without --verbose nothing
  // comes before it.
  EXPECT_EQ(run.err, "stravik done: 0 LBs baked, 0 skipped\n");
}

TEST_F(BakeFixture, AllMissingWarnsEachAndLogsProgressEveryTwentyFive) {
  auto run = bake("0x0100..0x013B", {"--verbose"});  // 60 landblocks, none in the archive
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> progress;
  std::size_t warnings = 0;
  for (const auto& line : lines_of(run.err)) {
    // Keeps the text from "progress" on, past the bracket and blank, so the time does not matter.
    if (auto at = line.find("] progress: "); at != std::string::npos) progress.push_back(line.substr(at + 2));
    if (line.find("WARN  stravik] LB 0x01") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 60u);
  // Progress counts landblocks dealt with, skipped ones included. The last ten after 50 add no
  // line.
  EXPECT_EQ(progress, (std::vector<std::string>{"progress: 25/60 LBs baked (25 skipped so far)",
                                                "progress: 50/60 LBs baked (50 skipped so far)"}));
  EXPECT_TRUE(run.err.ends_with("\nstravik done: 0 LBs baked, 60 skipped\n"));
  EXPECT_EQ(snapshot(out()),
            (std::map<std::string, std::string>{{"bake-source.sha256", manifest("ace-compat", 0x13000000, 0, 60)}}));
}

struct RunFailure {
  const char* name;
  const char* region;
  const char* landblocks;
  const char* report;                // how the error report on standard error begins
  std::vector<std::string> written;  // files left in the output directory
};

class BakeRunFails : public BakeFixture, public testing::WithParamInterface<RunFailure> {};

TEST_P(BakeRunFails, WithReportAndNeitherManifestNorSummary) {
  const RunFailure& f = GetParam();
  auto run = bake(f.landblocks, {"--region-did", f.region});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(f.report), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("stravik done"), std::string::npos);
  std::vector<std::string> written;
  // The names arrive sorted, so the written list of a case must be in that order too.
  for (const auto& [name, bytes] : snapshot(out())) written.push_back(name);
  EXPECT_EQ(written, f.written);
}

// Both region cases leave nothing, although 0xA9B4 can be baked, so the region is read before a
// landblock is written. In the third case 0xA9B5 and 0xA9B6 are finished, 0xA9B7 is skipped and
// 0xA9B8 ends the run. Its pattern opens with a line feed because the report must start a new line
// after earlier output.
INSTANTIATE_TEST_SUITE_P(
    Table, BakeRunFails,
    testing::Values(
        RunFailure{"RegionNotInPortal",
                   "0x13000005",
                   "0xA9B4",
                   "Error: fetch Region 0x13000005 from portal.dat\n\nCaused by:\n"
                   "    File ID 13000005 not found in provider\n",
                   {}},
        RunFailure{"RegionIdNamesAScene", "0x12000003", "0xA9B4", "Error: parse Region 0x12000003\n\nCaused by:\n", {}},
        RunFailure{"TerrainRecordDamaged",
                   "0x13000000",
                   "0xA9B5..0xA9B8",
                   "\nError: parse CellLandblock 0xA9B8FFFF\n\nCaused by:\n",
                   {"0xA9B5.scenery.jsonl", "0xA9B5.scenery.jsonl.sha256", "0xA9B6.scenery.jsonl",
                    "0xA9B6.scenery.jsonl.sha256"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BakeFixture, WriteFailureEndsRunWithoutSidecarOrManifest) {
  fs::create_directory(out());
  // On Linux /dev/full can be opened, but writes to it fail with error 28, which gives a full disk
  // for one landblock only.
  fs::create_symlink("/dev/full", out() / "0xA9B5.scenery.jsonl");
  auto run = bake("0xA9B4..0xA9B5");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: No space left on device (os error 28)\n");
  // 0xA9B4 comes first in the range and stays complete, sidecar included.
  EXPECT_TRUE(fs::exists(out() / "0xA9B4.scenery.jsonl.sha256"));
  EXPECT_FALSE(fs::exists(out() / "0xA9B5.scenery.jsonl.sha256"));
  EXPECT_FALSE(fs::exists(out() / "bake-source.sha256"));
}

TEST_F(BakeFixture, ALinkPlantedUnderAnOutputNameIsNotWrittenThrough) {
  const fs::path victim = scratch.path() / "victim.txt";
  const fs::path nowhere = scratch.path() / "created-outside";
  // A sidecar is not listed: the bake removes a stale one before it writes the new one.
  for (const char* name : {"0xA9B5.scenery.jsonl", "bake-source.sha256.tmp"}) {
    // One target exists and must keep its bytes, the other does not and must not be created
    // through the link.
    for (const fs::path& target : {victim, nowhere}) {
      SCOPED_TRACE(std::string(name) + " -> " + target.string());
      // Clears the last round's files and link. Removing a link leaves its target alone.
      fs::remove_all(out());
      fs::create_directory(out());
      test::write_file(victim, "keep me\n");
      fs::create_symlink(target, out() / name);
      auto run = bake("0xA9B4..0xA9B5");
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find("a symbolic link to a file"), std::string::npos) << run.err;
      EXPECT_EQ(test::read_file(victim), "keep me\n");
      EXPECT_FALSE(fs::exists(nowhere));
      EXPECT_FALSE(fs::exists(out() / "bake-source.sha256"));
    }
  }
}

TEST_F(BakeFixture, RefusedDirectoryLeavesOnlyTheEmptyOutputDirectory) {
  // The file is empty, so its name alone is enough for the refusal.
  test::write_file(dats() / "iter-1", "");
  auto run = bake("0xA9B4");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error: --dat-dir contains modder-iteration marker `iter-1` — bake refuses to run against custom DATs\n");
  // The test did not make this directory, so the bake creates it before it refuses the archives.
  EXPECT_TRUE(fs::is_directory(out()));
  EXPECT_TRUE(fs::is_empty(out()));
}

}  // namespace
}  // namespace marrowvale
