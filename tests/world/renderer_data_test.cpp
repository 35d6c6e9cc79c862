// What a renderer reads of a world: the terrain per vertex and per cell, the objects and buildings
// of the records, model reaches and their bound, the coordinate helpers, and opening without
// hashing or over a modded directory.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mode_world.hpp"
#include "marrowvale/world/world.hpp"

namespace marrowvale {
namespace {

namespace fs = std::filesystem;

// The split the rule's hash gives cell (cx, cy) of landblock `lb`, worked out here on its own.
CellSplit expected_split(std::uint16_t lb, unsigned cx, unsigned cy) {
  const std::uint32_t gx = 8u * (lb >> 8) + cx;
  const std::uint32_t gy = 8u * (lb & 0xFF) + cy;
  const std::uint32_t s = gx * gy * 0x0CCAC033u + gx * 0xBDE41C43u + gy * 0x6C1AC587u + 0xAE6470DBu;
  return (s & 0x80000000u) == 0 ? CellSplit::SeNw : CellSplit::SwNe;
}

using RendererData = test::ModeWorld;

TEST_P(RendererData, VerticesAreTheTerrainRecordsWords) {
  auto lb = world_->landblock(test::kWithBuildings);
  ASSERT_TRUE(lb && *lb);
  const CellLandblock& record = records_.terrain.at(test::kWithBuildings);
  for (unsigned vx = 0; vx < 9; ++vx) {
    for (unsigned vy = 0; vy < 9; ++vy) {
      const std::uint16_t word = record.terrain[9 * vx + vy];
      EXPECT_EQ((*lb)->heights[9 * vx + vy], records_.region.land_height_table[record.height[9 * vx + vy]]);
      EXPECT_EQ((*lb)->terrain_type(vx, vy), (word >> 2) & 0x1Fu);
      EXPECT_EQ((*lb)->road_bits(vx, vy), word & 0x3u);
      EXPECT_EQ((*lb)->scene_slot(vx, vy), static_cast<unsigned>(word >> 11));
    }
  }
  const auto [lo, hi] = (*lb)->height_range();
  EXPECT_EQ(lo, *std::min_element((*lb)->heights.begin(), (*lb)->heights.end()));
  EXPECT_EQ(hi, *std::max_element((*lb)->heights.begin(), (*lb)->heights.end()));
  EXPECT_EQ(world_->terrain_type_names(), (std::vector<std::string_view>{"Grass", "Dirt", "Sand"}));
  EXPECT_EQ(world_->terrain_type_name(1), "Dirt");
  EXPECT_FALSE(world_->terrain_type_name(3));
}

// A cell's centre lies on its diagonal, where both triangles' planes pass through the diagonal's
// two corners: in ace-compat its height is their mean, and the other diagonal's mean differs on
// this steep ground, so the height tells which way the cell is cut.
TEST_P(RendererData, EachCellIsCutAsTheHeightsAreTaken) {
  auto lb = world_->landblock(test::kWithBuildings);
  ASSERT_TRUE(lb && *lb);
  int told_apart = 0;
  for (unsigned cx = 0; cx < 8; ++cx) {
    for (unsigned cy = 0; cy < 8; ++cy) {
      EXPECT_EQ((*lb)->split(cx, cy), expected_split(test::kWithBuildings, cx, cy)) << cx << "," << cy;
      if (GetParam() != BakeMode::AceCompat) continue;
      const auto h = [&](unsigned vx, unsigned vy) { return (*lb)->heights[9 * vx + vy]; };
      const float sw_ne = (h(cx, cy) + h(cx + 1, cy + 1)) / 2;
      const float se_nw = (h(cx + 1, cy) + h(cx, cy + 1)) / 2;
      if (std::fabs(sw_ne - se_nw) < 1.0f) continue;
      const float centre = (*lb)->ground_height(24.0f * cx + 12.0f, 24.0f * cy + 12.0f);
      EXPECT_NEAR(centre, (*lb)->split(cx, cy) == CellSplit::SwNe ? sw_ne : se_nw, 1e-3f) << cx << "," << cy;
      ++told_apart;
    }
  }
  if (GetParam() == BakeMode::AceCompat) {
    EXPECT_GT(told_apart, 10);
  }
  EXPECT_EQ(to_string(CellSplit::SwNe), "sw-ne");
  EXPECT_EQ(to_string(CellSplit::SeNw), "se-nw");
}

TEST_P(RendererData, HeightsOffTheLandblockAndNaNAreAsDocumented) {
  auto lb = world_->landblock(test::kWithBuildings);
  ASSERT_TRUE(lb && *lb);
  const Landblock& l = **lb;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  if (GetParam() == BakeMode::Strict) {
    EXPECT_EQ(l.ground_height(-50.0f, 30.0f), l.ground_height(0.0f, 30.0f));
    EXPECT_EQ(l.ground_height(300.0f, 300.0f), l.heights[80]);
    EXPECT_EQ(l.ground_height(nan, 30.0f), l.ground_height(0.0f, 30.0f));
  } else {
    // Outside, the height lies on the plane through three corners of the nearest edge cell, (7, 4).
    const double x = 204, y = 100;
    const auto corner = [&](unsigned vx, unsigned vy) {
      return std::array<double, 3>{24.0 * vx, 24.0 * vy, l.heights[9 * vx + vy]};
    };
    const std::array<std::array<double, 3>, 4> corners{corner(7, 4), corner(8, 4), corner(7, 5), corner(8, 5)};
    bool on_a_plane = false;
    for (std::size_t skip = 0; skip < 4; ++skip) {
      std::vector<std::array<double, 3>> p;
      for (std::size_t i = 0; i < 4; ++i) {
        if (i != skip) p.push_back(corners[i]);
      }
      const double ax = p[1][0] - p[0][0], ay = p[1][1] - p[0][1], az = p[1][2] - p[0][2];
      const double bx = p[2][0] - p[0][0], by = p[2][1] - p[0][1], bz = p[2][2] - p[0][2];
      const double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
      const double z = p[0][2] - (nx * (x - p[0][0]) + ny * (y - p[0][1])) / nz;
      on_a_plane = on_a_plane || std::fabs(z - l.ground_height(204.0f, 100.0f)) < 1e-2;
    }
    EXPECT_TRUE(on_a_plane) << l.ground_height(204.0f, 100.0f);
    EXPECT_TRUE(std::isnan(l.ground_height(nan, 30.0f)));
  }
}

TEST_P(RendererData, ObjectsAndBuildingsAreTheObjectRecords) {
  auto objects = world_->objects(test::kWithBuildings);
  ASSERT_TRUE(objects) << objects.error().report();
  const LandblockInfo& info = records_.infos.at(test::kWithBuildings);
  ASSERT_EQ(objects->objects.size(), info.objects.size());
  for (std::size_t i = 0; i < info.objects.size(); ++i) {
    EXPECT_EQ(objects->objects[i], (PlacedModel{info.objects[i].id, info.objects[i].frame}));
  }
  ASSERT_EQ(objects->buildings.size(), info.buildings.size());
  // The second building's model has no vertices, hence no footprint; the others' boxes are the
  // very boxes the rule tests, in order.
  const auto boxes = test::expected_footprints(records_, test::kWithBuildings);
  std::vector<FootprintBox> present;
  for (std::size_t i = 0; i < info.buildings.size(); ++i) {
    EXPECT_EQ(objects->buildings[i].model, (PlacedModel{info.buildings[i].model_id, info.buildings[i].frame}));
    if (objects->buildings[i].footprint) present.push_back(*objects->buildings[i].footprint);
  }
  EXPECT_FALSE(objects->buildings[1].footprint);
  EXPECT_EQ(present, boxes);
  auto lb = world_->landblock(test::kWithBuildings);
  EXPECT_EQ((*lb)->buildings, boxes);

  auto none = world_->objects(test::kNoObjectRecord);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, LandblockObjects{});
  auto bad = world_->objects(test::kBadObjectRecord);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Damaged);
  EXPECT_EQ(bad.error().message(), "parse LandblockInfo 0xA9B6FFFE");
}

TEST_P(RendererData, ReachTellsAnUnknownModelFromOneWithoutFootprintAndIsBounded) {
  EXPECT_DOUBLE_EQ(*world_->model_reach(0x01000001), std::hypot(0.75, 0.5));
  EXPECT_EQ(*world_->model_reach(0x01000004), 0.0);  // there, but without vertices
  auto unknown = world_->model_reach(0x01000077);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), ErrorKind::NotFound);
  const double bound = world_->max_reach();
  double most = 0;
  for (const std::uint16_t id : world_->landblocks()) {
    auto placements = world_->placements(id);
    if (!placements || !*placements) continue;
    for (const SceneryPlacement& p : **placements) {
      most = std::max(most, *world_->model_reach(p.obj_id) * std::fabs(double{p.scale}));
    }
  }
  EXPECT_GT(most, 0.0);
  EXPECT_LE(most, bound);
  // Nothing in this world could reach farther than its largest model at its largest scale.
  EXPECT_LE(bound, std::hypot(14.0, 6.0) * 2.0 * (1 + 1e-6));
}

TEST_P(RendererData, LandblocksAreThoseWithATerrainRecord) {
  std::vector<std::uint16_t> expected;
  for (const auto& [id, t] : records_.terrain) expected.push_back(id);
  EXPECT_EQ(world_->landblocks(), expected);  // kBadTerrain's record is there, if undecodable
}

INSTANTIATE_TEST_SUITE_P(Modes, RendererData, ::testing::Values(BakeMode::AceCompat, BakeMode::Strict));

TEST(Coordinates, LandblockAndWorldMetresMapBothWays) {
  EXPECT_EQ(landblock_id(0xA9, 0xB4), 0xA9B4);
  EXPECT_EQ(landblock_x(0xA9B4), 0xA9);
  EXPECT_EQ(landblock_y(0xA9B4), 0xB4);
  struct Case {
    double x, y;
    std::optional<LocalPoint> local;
  };
  const double edge = 192.0 * 255;
  const Case cases[] = {
      {0, 0, LocalPoint{0x0000, 0, 0}},
      {192.0 * 0xA9 + 10.5, 192.0 * 0xB4 + 191.0, LocalPoint{0xA9B4, 10.5, 191.0}},
      {192.0, 384.0, LocalPoint{0x0102, 0, 0}},  // a shared edge belongs east and north
      {edge, edge, LocalPoint{0xFEFE, 192.0, 192.0}},
      {-0.001, 5, std::nullopt},
      {5, edge + 0.001, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), 5, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_point(c.x, c.y), c.local) << c.x << "," << c.y;
    if (c.local) {
      const auto back = world_metres(*c.local);
      EXPECT_DOUBLE_EQ(back[0], c.x);
      EXPECT_DOUBLE_EQ(back[1], c.y);
    }
  }
}

TEST(OpenWithoutHashing, HashesOnFirstRequestWhatAHashingOpenTakes) {
  test::ScratchDir scratch;
  test::write_world(test::make_world(), scratch.path());
  WorldOptions options;
  options.hash_archives = false;
  auto lazy = World::open(scratch.path(), options);
  ASSERT_TRUE(lazy) << lazy.error().report();
  WorldOptions hashing;
  hashing.hash_archives = true;
  auto eager = World::open(scratch.path(), hashing);
  ASSERT_TRUE(eager);
  auto hashes = lazy->hashes();
  ASSERT_TRUE(hashes) << hashes.error().report();
  EXPECT_EQ(*hashes, *eager->hashes());
  EXPECT_EQ(hashes->cell, test::sha256_hex(test::read_file(scratch.path() / "client_cell_1.dat")));

  // The rest of the pre-flight still runs.
  fs::create_directory(scratch.path() / "iter-2");
  auto refused = World::open(scratch.path(), options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Refused);
}

TEST(OpenByDefault, HashesTheArchivesOnFirstRequestNotWhileOpening) {
  test::ScratchDir scratch;
  test::write_world(test::make_world(), scratch.path());
  auto world = World::open(scratch.path());
  ASSERT_TRUE(world) << world.error().report();
  // The local archive changed after the open: a hash taken while opening would be the old one.
  const fs::path local = scratch.path() / "client_local_English.dat";
  std::string bytes = test::read_file(local);
  bytes.back() ^= 1;
  test::write_file(local, bytes);
  auto hashes = world->hashes();
  ASSERT_TRUE(hashes) << hashes.error().report();
  EXPECT_EQ(hashes->local, test::sha256_hex(bytes));
}

TEST(OpenModded, AllowedOnlyWhenAskedAndPlacesByTheSameRule) {
  test::ScratchDir scratch;
  test::World records = test::make_world();
  // A record in the range modding tools allocate, and a tool's marker beside the archives.
  records.gfx[0x0AFF0001] = test::box_mesh(0x0AFF0001, 1.0f, 1.0f);
  test::write_world(records, scratch.path());
  fs::create_directory(scratch.path() / "custom_textures");
  test::write_file(scratch.path() / "custom_textures" / "stone.png", "x");

  auto refused = World::open(scratch.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Refused);
  WorldOptions options;
  options.allow_modded = true;
  auto modded = World::open(scratch.path(), options);
  ASSERT_TRUE(modded) << modded.error().report();
  auto placements = modded->placements(test::kWithBuildings);
  ASSERT_TRUE(placements && *placements);
  std::vector<std::string> lines;
  for (const SceneryPlacement& p : **placements) lines.push_back(test::expected_line(p));
  EXPECT_EQ(lines, test::expected_lines(records, test::kWithBuildings, BakeMode::AceCompat));
}

}  // namespace
}  // namespace marrowvale
