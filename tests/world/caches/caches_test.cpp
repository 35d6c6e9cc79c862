/*
 * Writes one small archive per test, opens it as a portal database and asks scene and mesh caches
 * about its records. Some ids are sound, some are cut short after encoding, and others are never
 * written. The lookup tests ask for the same id twice on a fresh cache and then read its fetch
 * counter, so a second archive read shows up as a wrong count. The last test drives the same
 * caches through the landblock baking engine, where the counters must stay flat across several
 * landblocks.
 */
#include "marrowvale/world/caches.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "dat/scratch.hpp"
#include "marrowvale/datwriter/archive_writer.hpp"
#include "marrowvale/datwriter/encode.hpp"
#include "marrowvale/stravik/engine.hpp"

namespace marrowvale {
namespace {

constexpr std::uint32_t kScene = 0x12000001;
constexpr std::uint32_t kSceneTruncated = 0x12000002;
constexpr std::uint32_t kSceneMissing = 0x12000003;

constexpr std::uint32_t kGfxFour = 0x01000001;
constexpr std::uint32_t kGfxNoVertices = 0x01000002;
constexpr std::uint32_t kGfxThree = 0x01000003;
constexpr std::uint32_t kGfxTruncated = 0x01000004;
// No record is written under this id, so a lookup of it exercises absence and not a decoding
// failure.
constexpr std::uint32_t kGfxMissing = 0x01000009;

constexpr std::uint32_t kSetupMissingAndFour = 0x02000001;
constexpr std::uint32_t kSetupNothingUsable = 0x02000002;
constexpr std::uint32_t kSetupNoParts = 0x02000003;
constexpr std::uint32_t kSetupThreeTwiceMoved = 0x02000004;
constexpr std::uint32_t kSetupTruncated = 0x02000005;

const std::vector<Vector3> kFour = {{1, 2, 3}, {-4, 5, 6}, {7, -8, 9}, {0.5f, 0.25f, -1}};
const std::vector<Vector3> kThree = {{10, 0, 0}, {0, 11, 0}, {-3, -3, 4}};

GfxObj gfx(std::uint32_t id, const std::vector<Vector3>& positions) {
  GfxObj g;
  g.id = id;
  g.vertex_array.vertex_type = 1;
  g.vertex_array.vertex_count = static_cast<std::uint32_t>(positions.size());
  std::uint16_t vertex_id = 0;
  // Vertex ids run from 0 in list order, with an upward normal and no texture coordinates. The id
  // is 16 bits wide, so a list of more than 65536 positions would wrap and overwrite earlier
  // entries.
  for (const Vector3& p : positions) g.vertex_array.vertices[vertex_id++] = SWVertex{p, {0, 0, 1}, {}};
  return g;
}

SetupModel setup(std::uint32_t id, std::vector<std::uint32_t> parts) {
  SetupModel s;
  s.id = id;
  s.parts = std::move(parts);
  return s;
}

// Shortens an encoded record from its end. The drop must not exceed the size, because the unsigned
// subtraction would wrap to a huge length.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

ObjectDesc template_for(std::uint32_t obj_id, float frequency) {
  ObjectDesc t;
  t.obj_id = obj_id;
  t.frame.orientation = {1, 0, 0, 0};
  t.frequency = frequency;
  t.min_scale = t.max_scale = 1.0f;
  t.max_slope = 10.0f;
  return t;
}

std::vector<ObjectDesc> scene_templates() { return {template_for(kGfxFour, 1.5f), template_for(kSetupNoParts, 0.5f)}; }

class Caches : public testing::Test {
 protected:
  void SetUp() override {
    GfxObj empty = gfx(kGfxNoVertices, {});
    // The count says five while the vertex map stays empty, so the record holds no position to
    // build a mesh from.
    empty.vertex_array.vertex_type = 2;
    empty.vertex_array.vertex_count = 5;
    SetupModel moved = setup(kSetupThreeTwiceMoved, {kGfxThree, kGfxThree});
    PlacementType placement;
    // The frames shift the first part by 10 in x, and shift the second by 10 in y with a half turn
    // about z. The mesh test still expects the unmoved vertices, so any use of these frames by the
    // cache changes its result.
    placement.frames = {Frame{{10, 0, 0}, {1, 0, 0, 0}}, Frame{{0, 10, 0}, {0, 0, 0, 1}}};
    moved.placements[0] = placement;

    // Truncation is applied after encoding, so those records are listed in the archive and fail
    // only when decoded. One graphics object is stored compressed, which sends the lookups through
    // that path too.
    const std::vector<ArchiveRecord> records = {
        {kScene, encode(Scene{kScene, scene_templates()})},
        {kSceneTruncated, cut(encode(Scene{kSceneTruncated, scene_templates()}), 36)},
        {kGfxFour, encode(gfx(kGfxFour, kFour)), {.compress = true}},
        {kGfxNoVertices, encode(empty)},
        {kGfxThree, encode(gfx(kGfxThree, kThree))},
        {kGfxTruncated, cut(encode(gfx(kGfxTruncated, kThree)), 10)},
        {kSetupMissingAndFour, encode(setup(kSetupMissingAndFour, {kGfxMissing, kGfxFour}))},
        {kSetupNothingUsable, encode(setup(kSetupNothingUsable, {kGfxNoVertices, kGfxMissing, kGfxTruncated}))},
        {kSetupNoParts, encode(setup(kSetupNoParts, {}))},
        {kSetupThreeTwiceMoved, encode(moved)},
        {kSetupTruncated, cut(encode(setup(kSetupTruncated, {kGfxFour})), 4)},
    };
    const auto path = scratch_ / "client_portal.dat";
    // A fatal failure here makes the framework skip the test body, so the tests can dereference
    // the database without checking it.
    ASSERT_TRUE(write_archive(path, records).has_value());
    auto db = DatDatabase::open(path);
    ASSERT_TRUE(db.has_value());
    portal_.emplace(std::move(*db));
  }

  // Declared before the database so that it is destroyed after it: the database goes first, then
  // the directory its archive lies in.
  test::ScratchDir scratch_;
  std::optional<DatDatabase> portal_;
};

// Puts positions in x, then y, then z order, so that two meshes can be compared without depending
// on the order in which vertices were gathered. The comparison needs values without NaN to be a
// valid ordering.
std::vector<Vector3> sorted(std::vector<Vector3> v) {
  std::sort(v.begin(), v.end(), [](const Vector3& a, const Vector3& b) {
    return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
  });
  return v;
}

TEST_F(Caches, SceneIsFetchedOnceAndSharedAfterwards) {
  SceneCache cache;
  const auto* first = cache.lookup(*portal_, kScene);
  const auto* second = cache.lookup(*portal_, kScene);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->objects(), scene_templates());
  // Compares addresses, not contents: a second decoded copy with equal objects would fail.
  EXPECT_EQ(second, first);
  EXPECT_EQ(cache.fetches(), 1u);
}

TEST_F(Caches, UnavailableScenesAreRememberedAsAbsent) {
  for (std::uint32_t id : {kSceneMissing, kSceneTruncated}) {
    SceneCache cache;
    EXPECT_EQ(cache.lookup(*portal_, id), nullptr) << std::hex << id;
    EXPECT_EQ(cache.lookup(*portal_, id), nullptr) << std::hex << id;
    EXPECT_EQ(cache.fetches(), 1u) << std::hex << id;
    // The absence itself takes up an entry, which is what lets the second lookup answer without
    // another fetch.
    EXPECT_EQ(cache.size(), 1u);
  }
}

struct MeshCase {
  const char* name;
  std::uint32_t id;
  // No value means that the lookup must return null.
  std::optional<std::vector<Vector3>> positions;
  // Counts the model's own record as well as its parts. The setup with three unusable parts gives
  // 1 + 3 = 4, while the one naming the same part twice gives 1 + 1 = 2.
  std::size_t fetches;
};

TEST_F(Caches, MeshIsTheUnionOfRawPartVerticesAndEachIdIsResolvedOnce) {
  const MeshCase cases[] = {
      {"graphics object", kGfxFour, kFour, 1},
      {"graphics object without vertices", kGfxNoVertices, std::nullopt, 1},
      {"undecodable graphics object", kGfxTruncated, std::nullopt, 1},
      {"missing graphics object", kGfxMissing, std::nullopt, 1},
      {"neither model class", 0x12000001, std::nullopt, 0},
      {"setup with a missing part", kSetupMissingAndFour, kFour, 3},
      {"setup whose parts all yield nothing", kSetupNothingUsable, std::nullopt, 4},
      {"setup without parts", kSetupNoParts, std::nullopt, 1},
      // A repeated part adds nothing to the bounds and is read once.
      {"setup repeating a moved part", kSetupThreeTwiceMoved, kThree, 2},
      {"undecodable setup", kSetupTruncated, std::nullopt, 1},
  };
  for (const MeshCase& c : cases) {
    SCOPED_TRACE(c.name);
    MeshCache cache;
    // The second round must give the same answer with the counter unchanged, for null results as
    // well as for meshes.
    for (int round = 0; round < 2; ++round) {
      const MeshFootprint* mesh = cache.lookup(*portal_, c.id);
      ASSERT_EQ(mesh != nullptr, c.positions.has_value());
      if (mesh != nullptr) {
        EXPECT_EQ(sorted({mesh->vertices().begin(), mesh->vertices().end()}), sorted(*c.positions));
      }
      EXPECT_EQ(cache.fetches(), c.fetches);
    }
  }
}

TEST_F(Caches, GfxLocalMeshReadsEveryVertexOrigin) {
  const auto mesh = gfx_local_mesh(*portal_, kGfxThree);
  ASSERT_TRUE(mesh.has_value());
  EXPECT_EQ(sorted(*mesh), sorted(kThree));
  EXPECT_FALSE(gfx_local_mesh(*portal_, kGfxNoVertices).has_value());
  EXPECT_FALSE(gfx_local_mesh(*portal_, kSetupNoParts).has_value());  // not a graphics object record
}

TEST_F(Caches, EngineReadsEachRecordOnceAcrossLandblocks) {
  Region region;
  region.terrain.terrain_types = {TerrainType{"", 0, {0}}};
  region.scene = SceneDesc{{SceneType{0, {kScene}}}};
  CellLandblock block;
  // Both caches live outside the loop, so what the first landblock fetched is still there for the
  // next two.
  SceneCache scenes;
  MeshCache meshes;
  CachedLookups lookups(*portal_, scenes, meshes);

  std::size_t placed = 0;
  for (std::uint32_t base : {0x10100000u, 0x10110000u, 0x20200000u}) {
    placed += bake_landblock_impl(region, block, base, lookups, {}, BakeMode::AceCompat).size();
  }
  // More than 120 placements in total shows that the engine really used the scene, without which
  // the low fetch counts would prove little.
  EXPECT_GT(placed, 3 * 40u);
  EXPECT_EQ(scenes.fetches(), 1u);
  EXPECT_EQ(meshes.fetches(), 2u);  // the graphics object, and the setup without parts
  EXPECT_EQ(meshes.size(), 2u);
}

}  // namespace
}  // namespace marrowvale
