/*
 * Checks what a World answers through its public calls, using archives that test::write_world puts
 * in a scratch directory from records the test knows. The fixture's tests open a World in each
 * bake mode and compare landblocks, placements and errors with values taken from the same records.
 * The ground height and road tests need no archive: they fill a Landblock by hand and ask it
 * directly. The last two cover the error kinds of World::open and the log sink, which is global
 * state, set and cleared within one test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/helpers.hpp"
#include "support/world.hpp"
#include "marrowvale/baked/format.hpp"
#include "marrowvale/common/log.hpp"
#include "marrowvale/world/world.hpp"

namespace marrowvale {
namespace {

namespace fs = std::filesystem;

// Parameterised by bake mode, so each TEST_P below runs once per mode as Modes/WorldApi. The plain
// TESTs with the same first name form a separate suite and run once.
class WorldApi : public ::testing::TestWithParam<BakeMode> {
 protected:
  void SetUp() override {
    world_ = test::make_world();
    test::write_world(world_, scratch_.path());
  }
  // The mode comes from the test parameter, so a mode set by the caller is overwritten.
  Result<World> open(WorldOptions options = {}) {
    options.mode = GetParam();
    return World::open(scratch_.path(), std::move(options));
  }
  test::World world_;
  test::ScratchDir scratch_;
};

TEST_P(WorldApi, PlacementsAreTheBakesLinesAndStandOnTheGroundHeight) {
  auto world = open();
  ASSERT_TRUE(world) << world.error().report();
  auto landblock = world->landblock(test::kWithBuildings);
  ASSERT_TRUE(landblock && *landblock);
  EXPECT_EQ((*landblock)->buildings, test::expected_footprints(world_, test::kWithBuildings));
  auto placements = world->placements(test::kWithBuildings);
  ASSERT_TRUE(placements && *placements);
  std::vector<std::string> lines;
  for (const SceneryPlacement& p : **placements) {
    std::string line = placement_line(p);
    line.pop_back();
    lines.push_back(line);
    // Compared without tolerance: p.z must be the very float that ground_height gives at the same
    // point.
    EXPECT_EQ((*landblock)->ground_height(p.x, p.y), p.z) << line;
  }
  EXPECT_EQ(lines, test::expected_lines(world_, test::kWithBuildings, GetParam()));
  // Without this, two empty lists would pass the comparison above.
  EXPECT_FALSE(lines.empty());
}

TEST_P(WorldApi, TellsAMissingTerrainRecordFromADamagedOne) {
  auto world = open();
  ASSERT_TRUE(world);
  // Absence is not an error: the Result succeeds and the value inside it is empty, so the two
  // layers are checked one after the other. A damaged record fails the Result itself.
  auto missing = world->landblock(test::kNotInCell);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto placements = world->placements(test::kNotInCell);
  ASSERT_TRUE(placements);
  EXPECT_FALSE(*placements);
  for (auto damaged : {world->landblock(test::kBadTerrain).error(), world->placements(test::kBadTerrain).error()}) {
    EXPECT_EQ(damaged.kind(), ErrorKind::Damaged);
    EXPECT_EQ(damaged.message(), "parse CellLandblock 0xA9B8FFFF");
  }
}

TEST_P(WorldApi, ChecksTheArchivesBeforeReadingAnyRecord) {
  ArchiveHashes seen;
  WorldOptions options;
  options.region_did = 0x13FFFFF0;  // no such record: reading it would fail first
  options.check_archives = [&](const ArchiveHashes& hashes) -> Result<void> {
    seen = hashes;
    return std::unexpected(Error(ErrorKind::Refused, "other archives"));
  };
  auto world = open(std::move(options));
  ASSERT_FALSE(world);
  EXPECT_EQ(world.error().kind(), ErrorKind::Refused);
  EXPECT_EQ(world.error().message(), "other archives");
  EXPECT_EQ(seen.portal, test::sha256_hex(test::read_file(scratch_.path() / "client_portal.dat")));
}

INSTANTIATE_TEST_SUITE_P(Modes, WorldApi, ::testing::Values(BakeMode::AceCompat, BakeMode::Strict));

TEST(WorldApi, RoadCellsFollowTheRulesStrideOfEight) {
  Landblock lb;
  lb.terrain_words[8 * 2 + 3] = 0x1;  // cell (2, 3)
  // Index 9 * 2 + 3 is 21, which the stride of 8 reads as 8 * 2 + 5, so the bit shows up at cell
  // (2, 5).
  lb.terrain_words[9 * 2 + 3] = 0x2;  // vertex (2, 3): a different cell under the stride of 8
  lb.terrain_words[8 * 7 + 7] = 0x4;  // not a road bit
  EXPECT_TRUE(lb.is_road(2, 3));
  EXPECT_TRUE(lb.is_road(2, 5));
  EXPECT_FALSE(lb.is_road(7, 7));
  // 8 is past the last cell, 7, and must give false rather than the word at 8 * 8 + 0 = 64.
  EXPECT_FALSE(lb.is_road(8, 0));
  EXPECT_EQ(lb.road_cells(), 2u);
}

// A row of heights is read in one call for drawing; every point must still be exactly what the
// single-point function gives: on cell edges and diagonals, off the landblock, in both modes and
// on landblocks of both triangle splits.
TEST(WorldApi, ARowOfGroundHeightsIsEachPointsOwnHeight) {
  std::vector<float> xs;
  for (float x = -30.0f; x <= 230.0f; x += 0.37f) xs.push_back(x);
  for (int k = 0; k <= 8; ++k) {
    xs.push_back(24.0f * k);                       // cell edges
    xs.push_back(std::nextafter(24.0f * k, 0.0f));  // just below them
  }
  xs.insert(xs.end(), {0.0f, -0.0f, 191.99998f, 192.0f, 1e9f, -1e9f, 1e-30f});
  const std::vector<float> ys = {0.0f, 5.0f, 12.0f, 23.999998f, 24.0f, 95.5f, 140.25f, 191.9f, 192.0f, -7.0f, 300.0f};
  for (const BakeMode mode : {BakeMode::AceCompat, BakeMode::Strict}) {
    for (const std::uint16_t id : {0x0000, 0x0001, 0xA9B4, 0xFEFE}) {
      Landblock lb;
      lb.id = id;
      lb.mode = mode;
      // Neighbouring heights differ widely, so that a wrongly chosen corner changes the result: i
      // = 0 gives 40, i = 1 gives 40 + 14 * 7.25 = 141.5 and i = 2 gives 76.25.
      for (std::size_t i = 0; i < lb.heights.size(); ++i) lb.heights[i] = 40.0f + static_cast<float>((i * 37) % 23) * 7.25f;
      // The whole grid in one call, with a stride wider than a row: the gaps stay untouched.
      const std::size_t stride = xs.size() + 3;
      std::vector<float> grid(std::size(ys) * stride, -1.0f);
      lb.ground_heights(xs, ys, grid, stride);
      for (std::size_t j = 0; j < std::size(ys); ++j) {
        for (std::size_t i = 0; i < xs.size(); ++i) {
          ASSERT_EQ(grid[j * stride + i], lb.ground_height(xs[i], ys[j]))
              << to_string(mode) << " 0x" << std::hex << id << std::dec << " at " << xs[i] << ", " << ys[j];
        }
        for (std::size_t i = xs.size(); i < stride; ++i) ASSERT_EQ(grid[j * stride + i], -1.0f);
      }
    }
  }
}

TEST(WorldApi, AGridOfGroundHeightsNeverWritesPastItsBuffer) {
  Landblock lb;
  const float xs[] = {1, 2, 3};
  const float ys[] = {4, 5};
  std::vector<float> out(5, -1.0f);  // one short of 2 rows of 3
  lb.ground_heights(xs, ys, out, 3);
  // Rows would overlap here, yet the last write, at index 1 * 2 + 2 = 4, would still fit in the 5
  // floats. The call must therefore write nothing because of the stride alone.
  lb.ground_heights(xs, ys, out, 2);  // a stride narrower than a row
  EXPECT_EQ(out, std::vector<float>(5, -1.0f));
}

struct OpenFailure {
  const char* name;
  void (*make)(const fs::path& dir);
  ErrorKind kind;
};

TEST(WorldApi, OpenFailuresCarryAKindAndNameNoFlag) {
  const OpenFailure cases[] = {
      {"missing", [](const fs::path&) {}, ErrorKind::NotFound},
      {"a file", [](const fs::path& d) { test::write_file(d, "x"); }, ErrorKind::InvalidArgument},
      {"not retail-clean",
       [](const fs::path& d) {
         fs::create_directory(d);
         test::write_world(test::make_world(), d);
         fs::create_directory(d / "iter-3");
       },
       ErrorKind::Refused},
  };
  for (const OpenFailure& c : cases) {
    test::ScratchDir scratch;
    // A path inside the scratch directory that does not exist yet, so that make can leave it
    // missing or turn it into a file or a directory.
    const fs::path dir = scratch.path() / "dats";
    c.make(dir);
    auto world = World::open(dir);
    ASSERT_FALSE(world) << c.name;
    EXPECT_EQ(world.error().kind(), c.kind) << c.name;
    EXPECT_EQ(world.error().message().find("--"), std::string::npos) << world.error().message();
  }
}

TEST(WorldApi, TheLibraryIsSilentUntilASinkIsInstalled) {
  test::World w = test::make_world();
  test::ScratchDir scratch;
  test::write_world(w, scratch.path());
  auto world = World::open(scratch.path());
  ASSERT_TRUE(world);
  // An undecodable object record is worth a warning; without a sink nobody hears it.
  set_log_sink({});
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(world->placements(test::kBadObjectRecord));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  std::vector<std::string> records;
  set_log_sink([&](LogLevel level, std::string_view message) {
    if (level == LogLevel::Warn) records.emplace_back(message);
  });
  // The same World is asked for the same landblock again, so the warning has to be given on a
  // repeated call too, not just on the first.
  ASSERT_TRUE(world->placements(test::kBadObjectRecord));
  // The sink holds a reference to records, so it has to go before that vector does.
  set_log_sink({});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].starts_with("LB 0xA9B6: LandblockInfo 0xA9B6FFFE parse failed")) << records[0];
}

}  // namespace
}  // namespace marrowvale
