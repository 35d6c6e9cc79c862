// What stravik-map refuses, and how: a bake of other archives, a damaged or missing manifest, a
// placement line that is not one, a placement file that is not a file; and what it only warns about.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "marrowvale/common/fd.hpp"
#include "map_cli.hpp"
#include "map_world.hpp"

namespace marrowvale::map::test {
namespace {

// Changes the first occurrence. A failed ASSERT returns from this helper, not from the test
// calling it, and leaves the file as it was.
void replace_in_file(const fs::path& path, const std::string& from, const std::string& to) {
  std::string text = hostile::slurp(path);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
}

std::string manifest_value(const fs::path& baked, const std::string& key) {
  std::ifstream in(baked / kManifestFileName);
  for (std::string line; std::getline(in, line);) {
    // The tab is part of the match, so a key that merely begins another one does not count; for
    // client_cell_1.dat, 17 characters, the value starts at 18.
    if (line.starts_with(key + "\t")) return line.substr(key.size() + 1);
  }
  ADD_FAILURE() << "no " << key;
  return {};
}

struct RefusedBake {
  const char* name;
  const char* archive;  // whose manifest hash is changed, or nullptr to delete the manifest
  const char* expected;
};

// Each case gets a fresh world and bake from SetUp, so a changed manifest does not reach the next
// one.
class RefusedBakeTest : public BakedWorld, public ::testing::WithParamInterface<RefusedBake> {};

TEST_P(RefusedBakeTest, FailsNamingWhatDiffers) {
  const RefusedBake& c = GetParam();
  if (c.archive != nullptr) {
    const std::string hash = manifest_value(baked(), c.archive);
    // The key goes into the search so that this archive's line is the one changed. Sixty-four a's
    // keep the length of a SHA-256 in hex, so the line differs by its value and not by its shape.
    replace_in_file(baked() / kManifestFileName, std::string(c.archive) + "\t" + hash,
                    std::string(c.archive) + "\t" + std::string(64, 'a'));
  } else {
    fs::remove(baked() / kManifestFileName);
  }
  const RunResult r = map({});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r;
  EXPECT_NE(r.err.find(c.expected), std::string::npos) << r;
  EXPECT_FALSE(fs::exists(out() / "0xA9B4.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Bakes, RefusedBakeTest,
    ::testing::Values(RefusedBake{"Portal", "client_portal.dat", "client_portal.dat differs"},
                      RefusedBake{"Cell", "client_cell_1.dat", "client_cell_1.dat differs"},
                      RefusedBake{"Local", "client_local_English.dat", "client_local_English.dat differs"},
                      RefusedBake{"NoManifest", nullptr, "bake-source.sha256"}),
    [](const auto& info) { return std::string(info.param.name); });

// A damaged file spoils its own picture and tile only: every other picture is drawn, each damaged
// file is named with its line, and the status says that not all went well.
TEST_F(BakedWorld, ADamagedPlacementLineIsReportedAndEveryOtherPictureDrawn) {
  std::string text = hostile::slurp(placement_file());
  const auto second = text.find('\n') + 1;
  text.replace(second, 10, R"({"obj_id":3)");
  std::ofstream(placement_file(), std::ios::trunc | std::ios::binary) << text;
  const struct {
    std::vector<std::string> options;
    const char* done;
  } cases[] = {
      {{}, "stravik-map done: 1 landblock pictures, 0 skipped, 1 damaged placement file\n"},
      {{"--world"}, "stravik-map done: 0 landblock pictures, 0 skipped, world.png, 1 damaged placement file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.done);
    // The first case leaves 0xA9B5.png, which the second expects not to exist because --world
    // alone draws no landblock.
    fs::remove_all(out());
    const RunResult r = map(c.options);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.starts_with("Error: read " + placement_file().string() + "\n\nCaused by:\n    line 2: ")) << r;
    EXPECT_TRUE(r.err.ends_with(c.done)) << r;
    EXPECT_FALSE(fs::exists(out() / "0xA9B4.png"));
    EXPECT_EQ(fs::exists(out() / "0xA9B5.png"), c.options.empty());
    EXPECT_EQ(fs::exists(out() / "world.png"), !c.options.empty());
  }
}

// A terrain record that cannot be read spoils its own picture too, and is counted as what it is.
// The bake skips a terrain record it cannot fetch, so the (empty) placement file is planted.
TEST_F(BakedWorld, ADamagedTerrainRecordIsCountedApartFromPlacementFiles) {
  // Writing the world again gives the positions of its records in the archive, which the patch
  // needs.
  const hostile::Written written = road_world().write(dats());
  hostile::check(patch_u32(written.cell.path,
                           hostile::entry_field(written.cell, hostile::kBarrenTerrain, hostile::kEntrySizeAt),
                           0xF0000000u));
  // The archive has changed since SetUp baked it, and a bake whose manifest no longer matches
  // would be refused before the terrain is read.
  fs::remove_all(baked());
  const RunResult bake = hostile::run_stravik({"--dat-dir", dats().string(), "--landblocks",
                                               std::string(hostile::kBothLandblocks), "--out", baked().string()},
                                              scratch_.path());
  ASSERT_EQ(bake.status, 0) << bake;
  ASSERT_FALSE(fs::exists(placement_file("0xA9B5"))) << bake;
  // Without this file 0xA9B5 would be counted as skipped; an empty one is valid, so the terrain is
  // what fails.
  std::ofstream(placement_file("0xA9B5"));
  const RunResult r = map({"--landblocks", "0xA9B4..0xA9B5"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("Error: fetch CellLandblock 0xA9B5FFFF from cell.dat\n"), std::string::npos) << r;
  EXPECT_TRUE(r.err.ends_with("stravik-map done: 1 landblock pictures, 0 skipped, 1 damaged terrain record\n")) << r;
  EXPECT_TRUE(fs::exists(out() / "0xA9B4.png"));
  EXPECT_FALSE(fs::exists(out() / "0xA9B5.png"));
}

TEST_F(BakedWorld, ADirectoryABakeIsWritingIsRefused) {
  // flock conflicts between separate opens of the directory, so this lock stands for a running
  // bake. `held` has to outlive the call to map; LOCK_NB makes a lock taken elsewhere fail the
  // test instead of hanging it.
  UniqueFd held(::open(baked().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  const RunResult r = map({});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: check --baked `" + baked().string() +
                       "`\n\nCaused by:\n    a bake is writing this directory right now; draw it once the bake has "
                       "finished\n");
  EXPECT_FALSE(fs::exists(out()));
}

// Files the manifest does not count may come from a bake in the other mode, which the caption
// would misname: the command says so once, under its own name.
TEST_F(BakedWorld, MoreFilesThanTheManifestCountsIsSaidOnce) {
  // SetUp baked two landblocks; the copy makes three files while the manifest still counts two.
  fs::copy_file(placement_file(), placement_file("0xA9B6"));
  const RunResult r = map({"--landblocks", "0xA9B4"});
  EXPECT_EQ(r.status, 0) << r;
  const std::string warning = "WARN  stravik-map] --baked `" + baked().string() +
                              "` holds 3 placement files but its manifest counts 2 baked; the captions show the "
                              "manifest's mode, ace-compat\n";
  const auto at = r.err.find(warning);
  EXPECT_NE(at, std::string::npos) << r;
  EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << r;
}

TEST_F(BakedWorld, ALandblockWithoutAPlacementFileIsSkippedWithAWarning) {
  const RunResult r = map({"--landblocks", "0xA9B4..0xA9B6"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_NE(r.err.find("WARN"), std::string::npos) << r;
  EXPECT_NE(r.err.find("LB 0xA9B6: no placement file"), std::string::npos) << r;
  EXPECT_NE(r.err.find("stravik-map done: 2 landblock pictures, 1 skipped"), std::string::npos) << r;
  EXPECT_TRUE(fs::exists(out() / "0xA9B4.png"));
  EXPECT_TRUE(fs::exists(out() / "0xA9B5.png"));
  EXPECT_FALSE(fs::exists(out() / "0xA9B6.png"));
}

TEST_F(BakedWorld, WorldPictureSaysOnceThatFilesOffTheGridAreLeftOut) {
  // The world picture has 255 tiles a side, 0x00 to 0xFE, so 0xFF is out of it on either axis; one
  // name tests x and the other y.
  for (const char* lb : {"0xFFA9", "0xA9FF"}) fs::copy_file(placement_file(), placement_file(lb));
  const RunResult r = map({"--world"});
  EXPECT_EQ(r.status, 0) << r;
  const std::string warning = "2 placement files of landblocks with x or y 0xFF lie off the world grid";
  // This has to be an ASSERT: if the warning were absent, find and rfind would both give npos and
  // the next check would pass.
  ASSERT_NE(r.err.find(warning), std::string::npos) << r;
  EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << r;
  EXPECT_NE(r.err.find("stravik-map done: 0 landblock pictures, 2 skipped, world.png"), std::string::npos) << r;
}

TEST_F(BakedWorld, APlacementFileThatIsAFifoIsRefusedWithoutWaitingOnIt) {
  for (const char* options : {"landblock", "world"}) {
    SCOPED_TRACE(options);
    // On the second pass this removes the FIFO of the first, as mkfifo fails on an existing name.
    fs::remove(placement_file());
    // No process opens the write end, so a plain blocking open for reading would wait without end.
    ASSERT_EQ(::mkfifo(placement_file().c_str(), 0644), 0);
    const RunResult r = map(options == std::string("world") ? std::vector<std::string>{"--world"}
                                                             : std::vector<std::string>{"--landblocks", "0xA9B4"});
    EXPECT_TRUE(hostile::ended_cleanly(r));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find(placement_file().string()), std::string::npos) << r;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r;
  }
}

TEST_F(BakedWorld, ALineOfMegabytesIsRefusedWithinBoundedMemory) {
  // One line of 8,388,608 bytes follows the good ones, so the reader meets it after records it
  // accepts.
  std::ofstream(placement_file(), std::ios::app) << std::string(8u << 20, 'x') << "\n";
  const RunResult r = map({"--world"});
  EXPECT_TRUE(hostile::ended_cleanly(r));
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("longer than"), std::string::npos) << r;
}

struct BadValue {
  const char* option;
  const char* value;
};

void PrintTo(const BadValue& c, std::ostream* os) { *os << c.option << "=`" << c.value << "`"; }

class BadValueOfAnOption : public ::testing::TestWithParam<BadValue> {};

TEST_P(BadValueOfAnOption, IsAUsageError) {
  const BadValue& c = GetParam();
  // The value is joined with = so that -1 or an empty string belongs to the option, and so that
  // the flags can be handed a value at all.
  const auto parsed = parse_map_cli({"--dat-dir", "d", "--baked", "b", "--out", "o", std::string(c.option) + "=" + c.value});
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().status, kUsageErrorStatus);
  EXPECT_NE(parsed.error().err.find(c.option + 2), std::string::npos) << parsed.error().err;  // the name, with or without dashes
  EXPECT_NE(parsed.error().err.find("Usage: stravik-map"), std::string::npos) << parsed.error().err;
}

// The numbers fail by range (0, 17, 1000), by size (99999999999 does not fit in 32 bits) or by
// spelling (0x10, 4.0, +4, 010x). The last two options are flags, which refuse a value, even an
// empty one.
INSTANTIATE_TEST_SUITE_P(Values, BadValueOfAnOption,
                         ::testing::Values(BadValue{"--px-per-metre", "0"}, BadValue{"--px-per-metre", "0x10"},
                                           BadValue{"--px-per-metre", "-1"}, BadValue{"--px-per-metre", ""},
                                           BadValue{"--px-per-metre", "17"}, BadValue{"--px-per-metre", "4.0"},
                                           BadValue{"--px-per-metre", "99999999999"}, BadValue{"--tile-px", "0"},
                                           BadValue{"--tile-px", "010x"}, BadValue{"--tile-px", "+4"},
                                           BadValue{"--tile-px", "1000"}, BadValue{"--world", "true"},
                                           BadValue{"--verbose", ""}));

TEST(MapCommandLine, ReadsGoodValuesAndTheBinaryExitsWithStatusTwoOnBadOnes) {
  // Both spellings are used, with = and as two arguments. 16 is the highest px-per-metre taken, as
  // 17 is refused above, and 1 the lowest tile-px, as 0 is.
  const auto parsed = parse_map_cli({"--dat-dir", "d", "--baked", "b", "--out", "o", "--px-per-metre=16", "--tile-px", "1",
                                     "--world", "--landblocks", "0xA9B4"});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->px_per_metre, 16u);
  EXPECT_EQ(parsed->tile_px, 1u);
  EXPECT_TRUE(parsed->world);
  EXPECT_EQ(parsed->landblocks, "0xA9B4");

  ScratchDir scratch;
  // The directories d and b need not exist: the bad option ends the run with status 2, apart from
  // the 1 of a refused bake.
  const RunResult r = run_map({"--dat-dir", "d", "--baked", "b", "--out", "o", "--tile-px", "0"}, scratch.path());
  EXPECT_EQ(r.status, 2) << r;
  const RunResult missing = run_map({"--out", "o"}, scratch.path());
  EXPECT_EQ(missing.status, 2) << missing;
  EXPECT_NE(missing.err.find("--dat-dir <PATH>\n  --baked <DIR>"), std::string::npos) << missing;
}

}  // namespace
}  // namespace marrowvale::map::test

namespace marrowvale::map::test {
namespace {

// What is planted in --out under a picture's name is replaced, never written through or waited on.
TEST_F(BakedWorld, PlantedNamesInOutAreReplacedNotFollowed) {
  fs::create_directories(out());
  const fs::path victim = scratch_ / "victim.txt";
  std::ofstream(victim) << "keep me";
  // The victim exists, so a write through this link would change it; outside.png does not, so
  // there a write would create it. Opening the FIFO for writing would block, as it has no reader.
  fs::create_symlink(victim, out() / "0xA9B4.png");
  fs::create_symlink(scratch_ / "outside.png", out() / "world.png");
  ASSERT_EQ(::mkfifo((out() / "0xA9B5.png").c_str(), 0600), 0);

  const RunResult r = map({"--landblocks", "0xA9B4..0xA9B5", "--world"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_FALSE(r.timed_out) << r;
  EXPECT_EQ(hostile::slurp(victim), "keep me");
  EXPECT_FALSE(fs::exists(scratch_ / "outside.png"));
  for (const char* name : {"0xA9B4.png", "0xA9B5.png", "world.png"}) {
    // symlink_status looks at the name itself; fs::status would follow a link left in place and
    // report its target as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out() / name))) << name;
    EXPECT_TRUE(Picture(out() / name).ok()) << name;
  }
  // No temporary file is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(out())) ++entries;
  EXPECT_EQ(entries, 3u);
}

TEST_F(BakedWorld, ALandblockNamedManyTimesIsDrawnOnce) {
  std::string list;
  // A hundred lines for each landblock, taking turns, so repeats are never next to each other and
  // dropping adjacent ones would not be enough.
  for (int i = 0; i < 200; ++i) list += i % 2 == 0 ? "0xA9B4\n" : "0xA9B5\n";
  std::ofstream(scratch_ / "list.txt") << list;
  const RunResult r = map({"--landblocks", "@" + (scratch_ / "list.txt").string()});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_NE(r.err.find("stravik-map done: 2 landblock pictures, 0 skipped"), std::string::npos) << r;
}

TEST_F(BakedWorld, AZeroedArchiveIsNamedBeforeAnyRecordIsRead) {
  const fs::path portal = dats() / "client_portal.dat";
  // The size is taken before the stream truncates the file; keeping it means the archive differs
  // by its contents alone.
  const auto size = fs::file_size(portal);
  std::ofstream(portal, std::ios::trunc | std::ios::binary) << std::string(size, '\0');
  const RunResult r = map({});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("client_portal.dat differs"), std::string::npos) << r;
  // An error about Region would mean a record was read from the zeroed archive before its hash was
  // compared.
  EXPECT_EQ(r.err.find("Region"), std::string::npos) << r;
}

TEST_F(BakedWorld, APlacementOffItsLandblockMakesTheLandblockDamaged) {
  std::string text = hostile::slurp(placement_file());
  const auto from = text.find("\"x\":") + 4;
  text.replace(from, text.find(',', from) - from, "4194400.000000");
  std::ofstream(placement_file(), std::ios::trunc | std::ios::binary) << text;
  // A landblock is 192 metres wide, so 4194400 is far outside it. The undamaged neighbour is asked
  // for too and has to be drawn all the same.
  const RunResult r = map({"--landblocks", "0xA9B4..0xA9B5"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("line 1: `x` 4194400.000000 is off the landblock"), std::string::npos) << r;
  EXPECT_FALSE(fs::exists(out() / "0xA9B4.png"));
  EXPECT_TRUE(fs::exists(out() / "0xA9B5.png"));
}

}  // namespace
}  // namespace marrowvale::map::test
