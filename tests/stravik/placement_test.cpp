/*
 * Bakes small synthetic landblocks and checks which scenery candidates survive and with what
 * position, height, turn and scale. A typical test builds a region, a block and map-backed
 * lookups, sends them through bake, and compares the placements with values traced by hand or with
 * selectors and scans recomputed here. Vertices form a 9 by 9 grid 24 units apart, numbered 9·vx +
 * vy. Some tests walk or index the result directly, which works because placements come in vertex
 * order and then template order. Count guards keep checks on varied candidates from passing on an
 * empty or one-sided sample.
 */
#include "marrowvale/stravik/engine.hpp"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "marrowvale/stravik/height.hpp"
#include "stravik/scenery_fixture.hpp"

namespace marrowvale {
namespace {

using test::kGfx;
using test::kScene;
using test::MapLookups;
using test::object;

// The top byte is the landblock's x and the next one its y, here 169 and 180.
constexpr std::uint32_t kBase = 0xA9B40000;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Comparing bit patterns allows no tolerance and, unlike ==, tells 0.0 from -0.0.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Equal heights give slope 0 and make both height functions agree, so the ground does not disturb
// tests of other steps. The terrain words stay as constructed, which the tests rely on to mean
// terrain type 0, slot 0 and no road.
CellLandblock flat_block(std::uint8_t height = 15) {
  CellLandblock block;
  block.height.fill(height);
  return block;
}

// Scene requests are recorded in lookups during the bake, so a test that reads scene_calls must
// pass an object no other bake has used.
std::vector<SceneryPlacement> bake(const Region& region, const CellLandblock& block, SceneryLookups& lookups,
                                   BakeMode mode = BakeMode::AceCompat, std::uint32_t base = kBase,
                                   std::span<const FootprintBox> buildings = {}) {
  return bake_landblock_impl(region, block, base, lookups, buildings, mode);
}

// A vertex with several placements counts once, so the size of the set is the number of vertices
// that kept at least one candidate.
std::set<std::uint32_t> vertices_of(const std::vector<SceneryPlacement>& placements) {
  std::set<std::uint32_t> out;
  for (const auto& p : placements) out.insert(test::vertex_index(p));
  return out;
}

// The written-out forms of the per-vertex selectors.
std::uint32_t scene_hash(std::uint32_t gx, std::uint32_t gy) {
  // Unsigned arithmetic wraps modulo 2^32, which is part of the rule. The three selectors share
  // the factors of gx and gy and differ only in the factor of gx * gy and in the added constant.
  return gx * 0xBDE41C43u + gy * 0x6C1AC587u + gx * gy * 0x2A7F2B89u + 0x7F8CDA01u;
}
std::uint32_t frequency_hash(std::uint32_t gx, std::uint32_t gy) {
  return gx * 0xBDE41C43u + gy * 0x6C1AC587u + gx * gy * 0x12A1D1D7u + 0xF4D7C05Fu;
}
std::uint32_t quadrant_hash(std::uint32_t gx, std::uint32_t gy) {
  return gx * 0xBDE41C43u + gy * 0x6C1AC587u + gx * gy * 0x9084269Bu + 0xE8031203u;
}
// Landblocks are 8 steps wide, so vertex 8 of one has the same global number as vertex 0 of the
// next. For 0xA9B40000 and vertex (3, 5) this gives 8·169 + 3 = 1355 and 8·180 + 5 = 1445.
std::pair<std::uint32_t, std::uint32_t> global(std::uint32_t base, std::uint32_t vx, std::uint32_t vy) {
  return {8 * (base >> 24) + vx, 8 * ((base >> 16) & 0xFF) + vy};
}

// The decimal is slightly below 2^-32, so a value near a threshold can fall on the other side of
// it. Even the largest hash stays below 1, which keeps an index such as floor(3 · value) inside
// its list. The second constant is a float widened to double, so it keeps the float's rounding.
TEST(Placement, UnitFactorIsTheDecimalNotTwoToTheMinus32) {
  static_assert(std::bit_cast<std::uint64_t>(2.3283064e-10) == 0x3DEFFFFFF79322D5);
  static_assert(std::bit_cast<std::uint64_t>(static_cast<double>(0.0174533f)) == 0x3F91DF4720000000);
  EXPECT_LT(test::unit_value(0xFFFFFFFF), 1.0);
}

// One candidate traced by hand (in double and float as the rule states) at vertex (3, 5) of
// landblock 0xA9B4, template 2: displacement, quadrant 1, heading, log-uniform scale, footprint.
struct Worked {
  Region region = test::one_scene_region();
  CellLandblock block = flat_block();
  MapLookups lookups;

  Worked() {
    // The low two bits of this word are clear, so the fill adds no roads that could drop the one
    // candidate.
    block.terrain.fill(1 << 2);  // terrain type 1 does not exist: only vertex (3, 5) takes part
    block.terrain[9 * 3 + 5] = 0;
    ObjectDesc t = object(kGfx, 1.5f, -2.25f);
    t.displace_x = 4.0f;
    t.displace_y = 3.0f;
    t.min_scale = 0.8f;
    t.max_scale = 1.3f;
    t.max_rotation = 270.0f;
    // The two external templates come first and are skipped, yet they still count: the surviving
    // template must report index 2, its place in the scene, not 0.
    ObjectDesc external7 = object();
    external7.external_id = 7;
    ObjectDesc external1 = object();
    external1.external_id = 1;
    lookups.scenes[kScene] = {external7, external1, t};
    // The third coordinates vary but cannot show in the footprint, which has only x and y sides.
    lookups.meshes[kGfx] = {{1.0f, 0.0f, 9.0f}, {0.0f, 2.0f, 0.0f}, {-1.0f, -1.0f, 5.0f}};
  }
};

TEST(Placement, WorkedExampleMatchesBitForBitInBothModes) {
  // On flat ground the height functions agree and the slope is 0, so one set of expected bits
  // serves both modes.
  for (BakeMode mode : {BakeMode::AceCompat, BakeMode::Strict}) {
    Worked w;
    const auto placements = bake(w.region, w.block, w.lookups, mode);
    ASSERT_EQ(placements.size(), 1u);
    const SceneryPlacement& p = placements[0];
    EXPECT_EQ(p.obj_id, kGfx);
    EXPECT_EQ(bits(p.x), 0x428f12c3u);  // 71.53664
    EXPECT_EQ(bits(p.y), 0x42f84d59u);  // 124.15107
    EXPECT_EQ(p.z, 7.5f);
    EXPECT_EQ(bits(p.qw), 0x3f64c3f3u);
    // The turn is about the vertical axis alone, so qx and qy are exactly +0 and only qw and qz
    // carry the heading.
    EXPECT_EQ(bits(p.qx), 0u);
    EXPECT_EQ(bits(p.qy), 0u);
    EXPECT_EQ(bits(p.qz), 0x3ee5cd9fu);
    EXPECT_EQ(bits(p.scale), 0x3f6090d6u);
    EXPECT_EQ(p.source_cell_x, 3u);
    EXPECT_EQ(p.source_cell_y, 5u);
    EXPECT_EQ(p.source_obj_idx, 2u);
  }
}

TEST(Placement, WorkedFrequencyThresholdUsesTheDecimalUnitFactor) {
  // The vertex's frequency value is 0.93865548557 with the decimal factor and 0.93865550030 with
  // 2^-32; the float 0x3f704bba lies between the two.
  struct Case {
    std::uint32_t frequency_bits;
    std::size_t placed;
  };
  // A template passes when its frequency is greater than the vertex's value. The first float lies
  // just above the decimal-factor value and would fail with 2^-32; the second is one float step
  // lower, below both, and fails either way.
  for (const Case c : {Case{0x3f704bba, 1}, Case{0x3f704bb9, 0}}) {
    Worked w;
    w.lookups.scenes[kScene][2].frequency = std::bit_cast<float>(c.frequency_bits);
    EXPECT_EQ(bake(w.region, w.block, w.lookups).size(), c.placed) << std::hex << c.frequency_bits;
  }
}

TEST(Placement, WorkedFootprintTouchingABuildingIsDropped) {
  // The candidate's box, traced by hand: x 70.129303..72.060425, y 122.923622..125.198624.
  const float min_x = std::bit_cast<float>(0x428c4234u);
  const float min_y = std::bit_cast<float>(0x42f5d8e5u);
  const float max_x = std::bit_cast<float>(0x42901ef0u);
  const float max_y = std::bit_cast<float>(0x42fa65b2u);
  const float up = std::numeric_limits<float>::infinity();
  struct Case {
    FootprintBox building;
    bool placed;
  };
  // The rows come in pairs, one pair for each side of the candidate's box. A building ending
  // exactly on that side blocks the candidate, and the same building moved away by a single float
  // step does not.
  const Case cases[] = {
      {{max_x, 0, 200, 200}, false},
      {{::nextafterf(max_x, up), 0, 200, 200}, true},
      {{0, 0, min_x, 200}, false},
      {{0, 0, ::nextafterf(min_x, -up), 200}, true},
      {{0, max_y, 200, 200}, false},
      {{0, ::nextafterf(max_y, up), 200, 200}, true},
      {{0, 0, 200, min_y}, false},
      {{0, 0, 200, ::nextafterf(min_y, -up)}, true},
  };
  for (const Case& c : cases) {
    Worked w;
    // The first box lies wholly outside the landblock and touches nothing. It must neither block
    // the candidate nor keep the second box from being tested.
    const FootprintBox buildings[] = {{-50, -50, -40, -40}, c.building};
    const auto placements = bake(w.region, w.block, w.lookups, BakeMode::AceCompat, kBase, buildings);
    EXPECT_EQ(placements.size(), c.placed ? 1u : 0u) << c.building.min_x << " " << c.building.min_y << " "
                                                     << c.building.max_x << " " << c.building.max_y;
  }
}

TEST(Placement, RegionWithoutScenePartPlacesNothingAndAsksForNothing) {
  Region region = test::one_scene_region();
  // Without a scene part the bake has to stop before any lookup, which the empty call list shows.
  region.scene.reset();
  MapLookups lookups = test::lookups_for({object()});
  EXPECT_TRUE(bake(region, flat_block(), lookups).empty());
  EXPECT_TRUE(lookups.scene_calls.empty());
}

// Each case breaks the chain from terrain word to templates at vertex (4, 4) only.
struct SkipCase {
  // The setup may extend the region and the lookups but only by appending or adding entries, so
  // what terrain type 0 resolves to stays intact for the other 80 vertices.
  const char* name;
  std::function<std::uint16_t(Region&, MapLookups&)> setup;  // returns the vertex's terrain word
};

TEST(Placement, UnresolvableVertexPlacesNothingThere) {
  // A terrain word holds the road in bits 0 and 1, the terrain type from bit 2 and the scene slot
  // from bit 11. The region starts with one terrain type and one scene type, so index 1 is past
  // the list until a case appends an entry.
  const SkipCase cases[] = {
      {"terrain type 31", [](Region&, MapLookups&) { return std::uint16_t{31 << 2}; }},
      {"terrain type past the list", [](Region&, MapLookups&) { return std::uint16_t{1 << 2}; }},
      {"scene slot past the list", [](Region&, MapLookups&) { return std::uint16_t{1 << 11}; }},
      {"scene type index past the list",
       [](Region& r, MapLookups&) {
         r.terrain.terrain_types.push_back(TerrainType{"", 0, {0, 5}});
         // Type 1 is the entry just appended and slot 1 holds scene type index 5, so the terrain
         // type and slot both resolve and only the last index fails.
         return std::uint16_t{1 << 2 | 1 << 11};
       }},
      {"scene type without scenes",
       [](Region& r, MapLookups&) {
         r.terrain.terrain_types.push_back(TerrainType{"", 0, {1}});
         r.scene->scene_types.push_back(SceneType{0, {}});
         return std::uint16_t{1 << 2};
       }},
      {"scene the lookup cannot supply",
       [](Region& r, MapLookups&) {
         r.terrain.terrain_types.push_back(TerrainType{"", 0, {1}});
         // This id is absent from the scene map, while the next case uses one that is present with
         // an empty list. Both must place nothing.
         r.scene->scene_types.push_back(SceneType{0, {0x12000099}});
         return std::uint16_t{1 << 2};
       }},
      {"scene without templates",
       [](Region& r, MapLookups& l) {
         r.terrain.terrain_types.push_back(TerrainType{"", 0, {1}});
         r.scene->scene_types.push_back(SceneType{0, {0x12000002}});
         l.scenes[0x12000002] = {};
         return std::uint16_t{1 << 2};
       }},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    Region region = test::one_scene_region();
    MapLookups lookups = test::lookups_for({object()});
    CellLandblock block = flat_block();
    // Word 40 belongs to vertex (4, 4) but is also the word the road test reads for cell (5, 0).
    // The setups leave its road bits clear; otherwise vertex (5, 0) would lose its candidate too
    // and the count would be 79.
    block.terrain[40] = c.setup(region, lookups);
    const auto placements = bake(region, block, lookups);
    EXPECT_EQ(placements.size(), 80u);
    EXPECT_FALSE(vertices_of(placements).contains(40));
  }
}

struct TemplateCase {
  const char* name;
  std::function<void(ObjectDesc&)> edit;
  std::size_t placed;  // of 81 vertices
};

TEST(Placement, TemplateFiltersAtEveryVertex) {
  // The vertex value lies in [0, 1) and the test is strictly greater, so frequency 0 fails even
  // against a value of 0. A NaN frequency compares false and fails as well.
  const TemplateCase cases[] = {
      {"always frequent", [](ObjectDesc&) {}, 81},
      {"frequency 0", [](ObjectDesc& t) { t.frequency = 0.0f; }, 0},
      {"negative frequency", [](ObjectDesc& t) { t.frequency = -1.0f; }, 0},
      {"NaN frequency", [](ObjectDesc& t) { t.frequency = kNaN; }, 0},
      {"external id 7", [](ObjectDesc& t) { t.external_id = 7; }, 0},
      {"model without footprint", [](ObjectDesc& t) { t.obj_id = 0x01000077; }, 0},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectDesc t = object();
    c.edit(t);
    MapLookups lookups = test::lookups_for({t});
    lookups.meshes[0x01000078] = {};
    EXPECT_EQ(bake(test::one_scene_region(), flat_block(), lookups).size(), c.placed);
  }
}

TEST(Placement, FrequencyValueIsSharedByAllTemplatesOfAVertex) {
  ObjectDesc first = object();
  ObjectDesc second = object(0x01000002);
  // At one half the outcome depends on the vertex. If each template drew its own value, some
  // vertices would keep only one of the two, and the paired checks below would fail.
  first.frequency = second.frequency = 0.5f;
  MapLookups lookups = test::lookups_for({first, second});
  lookups.meshes[0x01000002] = {{0.5f, 0.0f, 0.0f}};  // beside the first, never on it

  const auto placements = bake(test::one_scene_region(), flat_block(), lookups);
  std::set<std::pair<std::uint32_t, std::uint32_t>> got;
  for (const auto& p : placements) got.insert({test::vertex_index(p), p.source_obj_idx});
  std::size_t passing = 0;
  for (std::uint32_t i = 0; i < 81; ++i) {
    const auto [gx, gy] = global(kBase, i / 9, i % 9);
    const bool pass = 0.5 > test::unit_value(frequency_hash(gx, gy));
    passing += pass;
    EXPECT_EQ(got.contains({i, 0}), pass) << i;
    EXPECT_EQ(got.contains({i, 1}), pass) << i;
  }
  // Guards against a sample in which nearly all vertices pass or nearly all fail, where a shared
  // value could not be told from separate ones.
  EXPECT_GT(passing, 10u);
  EXPECT_LT(passing, 71u);
}

TEST(Placement, EveryTemplateOfALongSceneIsTestedInOrder) {
  // 150 templates at distinct offsets, so that none blocks another: every third always passes,
  // every third passes where the vertex's value is below one half, and the rest never pass.
  std::vector<ObjectDesc> templates;
  for (int k = 0; k < 150; ++k) {
    ObjectDesc t = object(kGfx, 0.01f * static_cast<float>(k), 0.0f);
    // With a vertex value of 0.3 the wanted indexes are 0, 1, 3, 4 and so on, 100 in all; with 0.7
    // they are 0, 3, 6 and so on, 50 in all.
    t.frequency = k % 3 == 0 ? 1.5f : k % 3 == 1 ? 0.5f : 0.0f;
    templates.push_back(t);
  }
  MapLookups lookups = test::lookups_for(templates);

  const auto placements = bake(test::one_scene_region(), flat_block(), lookups);
  std::map<std::uint32_t, std::vector<std::uint32_t>> got;
  for (const auto& p : placements) got[test::vertex_index(p)].push_back(p.source_obj_idx);
  // Only inner vertices are compared. Offsets reach 1.49 and are turned by the quadrant, so at the
  // rim some candidates leave the landblock and would be missing for another reason.
  for (std::uint32_t vx = 1; vx < 8; ++vx) {
    for (std::uint32_t vy = 1; vy < 8; ++vy) {
      const auto [gx, gy] = global(kBase, vx, vy);
      const double value = test::unit_value(frequency_hash(gx, gy));
      std::vector<std::uint32_t> want;
      for (std::uint32_t k = 0; k < 150; ++k) {
        if (static_cast<double>(templates[k].frequency) > value) want.push_back(k);
      }
      // The indexes were gathered in output order, so this checks the order within the vertex as
      // well as the set. A vertex without placements yields an empty list here and fails the
      // comparison.
      EXPECT_EQ(got[9 * vx + vy], want) << vx << "," << vy;
    }
  }
}

// The quadrant value turns the template offset about the vertex; candidates that leave the
// landblock by even one unit in the last place are dropped, those exactly on its edge are kept.
class Quadrant : public testing::TestWithParam<std::pair<float, float>> {};

TEST_P(Quadrant, TurnsTheOffsetAndKeepsOnlyPositionsInsideTheLandblock) {
  const auto [ox, oy] = GetParam();
  MapLookups lookups = test::lookups_for({object(kGfx, ox, oy)});
  const auto placements = bake(test::one_scene_region(), flat_block(), lookups);

  std::set<int> quadrants;
  std::size_t expected = 0;
  // The iterator advances only for vertices expected to keep their candidate. This needs vertex
  // order and at most one placement per vertex, which a single template gives.
  auto it = placements.begin();
  for (std::uint32_t i = 0; i < 81; ++i) {
    const auto [gx, gy] = global(kBase, i / 9, i % 9);
    const double q = test::unit_value(quadrant_hash(gx, gy));
    const int turns = q >= 0.75 ? 3 : q >= 0.5 ? 2 : q >= 0.25 ? 1 : 0;
    quadrants.insert(turns);
    // Entry n is the offset after n quarter turns. A value of 0.3 means one turn, so (1, 2)
    // becomes (-2, 1): at vertex (0, 0) x is -2 and the candidate is dropped, at vertex (8, 0) it
    // is kept at (190, 1).
    const float rx[] = {ox, -oy, -ox, oy};
    const float ry[] = {oy, ox, -oy, -ox};
    const float px = rx[turns] + static_cast<float>(24 * (i / 9));
    const float py = ry[turns] + static_cast<float>(24 * (i % 9));
    if (px < 0.0f || px > 192.0f || py < 0.0f || py > 192.0f) continue;
    ++expected;
    // Stops the test before the iterator is dereferenced past the end when too few placements came
    // back.
    ASSERT_NE(it, placements.end());
    EXPECT_EQ(test::vertex_index(*it), i);
    EXPECT_EQ(bits(it->x), bits(px)) << i;
    EXPECT_EQ(bits(it->y), bits(py)) << i;
    ++it;
  }
  EXPECT_EQ(placements.size(), expected);
  EXPECT_EQ(quadrants.size(), 4u);
}

// The tiny offsets probe the edge. Floats near 192 are 2^-16, about 1.53e-5, apart, so 192 + 2e-5
// rounds to the next float and falls outside, while an offset under half a step would vanish and
// be kept.
INSTANTIATE_TEST_SUITE_P(Offsets, Quadrant,
                         testing::Values(std::pair{1.0f, 2.0f}, std::pair{2e-5f, 0.0f}, std::pair{0.0f, 2e-5f}));

TEST(Placement, SceneChoiceFollowsTheSceneSelector) {
  const std::vector<std::uint32_t> scenes = {0x12000010, 0x12000011, 0x12000012};
  MapLookups lookups;
  for (std::uint32_t k = 0; k < 3; ++k) {
    lookups.scenes[scenes[k]] = {object(0x01000010 + k)};
    lookups.meshes[0x01000010 + k] = {{0.0f, 0.0f, 0.0f}};
  }
  // Each scene holds one template with its own model, so the model id of a placement tells which
  // scene was chosen.
  const auto placements = bake(test::one_scene_region(scenes), flat_block(), lookups);
  ASSERT_EQ(placements.size(), 81u);
  std::set<std::uint32_t> chosen;
  for (std::uint32_t i = 0; i < 81; ++i) {
    const auto [gx, gy] = global(kBase, i / 9, i % 9);
    // The product is cut down to an index: a value of 0.5 gives 1.5 and so scene 1. Since the
    // value is below 1, index 3 cannot occur.
    const auto j = static_cast<std::uint32_t>(3.0 * test::unit_value(scene_hash(gx, gy)));
    chosen.insert(j);
    // Expects scene requests in vertex order, one for each vertex, so remembering scenes between
    // vertices or asking ahead in the bake would break this check.
    EXPECT_EQ(lookups.scene_calls[i], scenes[j]) << i;
    EXPECT_EQ(placements[i].obj_id, 0x01000010 + j) << i;
  }
  EXPECT_EQ(chosen.size(), 3u);
}

struct RoadCase {
  std::size_t word;
  std::uint16_t road_bits;
  std::set<std::uint32_t> dropped;  // vertex indexes
};

TEST(Placement, RoadTestIndexesTerrainWordsWithStrideEight) {
  // Cell (cx, cy) consults word 8·cx + cy: the candidate at vertex (1, 0) and the one at (0, 8)
  // both read word 8, while word 9 blocks only vertex (1, 1).
  const RoadCase cases[] = {
      {8, 1, {9, 8}},
      {9, 2, {10}},
      {72, 3, {80}},
      {80, 1, {}},  // unreachable by any cell inside the landblock
      {40, 0, {}},
  };
  for (const RoadCase& c : cases) {
    for (BakeMode mode : {BakeMode::AceCompat, BakeMode::Strict}) {
      SCOPED_TRACE(testing::Message() << "word " << c.word << " mode " << to_string(mode));
      CellLandblock block = flat_block();
      block.terrain[c.word] = c.road_bits;
      MapLookups lookups = test::lookups_for({object()});
      const auto placed = vertices_of(bake(test::one_scene_region(), block, lookups, mode));
      EXPECT_EQ(placed.size(), 81 - c.dropped.size());
      for (std::uint32_t v : c.dropped) EXPECT_FALSE(placed.contains(v)) << v;
    }
  }
}

CellLandblock hilly_block() {
  CellLandblock block;
  for (std::uint32_t i = 0; i < 81; ++i) {
    // A fixed formula gives uneven but repeatable ground. The product of the coordinates bends it
    // so that cells are not plain slopes: vertex (1, 1) has index 10 and height (370 + 11) mod 97
    // = 90, while its neighbour (1, 0) has 42.
    block.height[i] = static_cast<std::uint8_t>((i * 37 + (i / 9) * (i % 9) * 11) % 97);
  }
  return block;
}

TEST(Placement, ModesDifferOnlyInHeightFunctionAndSlopeTest) {
  // The offset moves candidates off the vertices, where the triangle and bilinear heights would
  // coincide and hide a mix-up of the two.
  ObjectDesc t = object(kGfx, 7.0f, 3.0f);
  const CellLandblock block = hilly_block();
  const Region region = test::one_scene_region();
  const HeightGrid grid = vertex_heights(region, block);
  // The landblock id takes part in choosing how a cell is split into triangles, so a second id
  // checks that it reaches the height function.
  for (std::uint32_t base : {0xA9B40000u, 0x00010000u}) {
    MapLookups ace_lookups = test::lookups_for({t});
    MapLookups strict_lookups = test::lookups_for({t});
    const auto ace = bake(region, block, ace_lookups, BakeMode::AceCompat, base);
    const auto strict = bake(region, block, strict_lookups, BakeMode::Strict, base);
    ASSERT_EQ(ace.size(), strict.size());
    ASSERT_GT(ace.size(), 40u);
    for (std::size_t k = 0; k < ace.size(); ++k) {
      // Copying the height over before comparing means any other field that differs between the
      // modes fails the test.
      SceneryPlacement same = strict[k];
      same.z = ace[k].z;
      EXPECT_EQ(same, ace[k]);
      EXPECT_EQ(bits(ace[k].z), bits(triangle_plane_height_from_grid(grid, base >> 16, ace[k].x, ace[k].y)));
      EXPECT_EQ(bits(strict[k].z), bits(bilinear_height_from_grid(grid, strict[k].x, strict[k].y)));
    }
  }
}

TEST(Placement, SlopeRangeAppliesOnlyInStrictMode) {
  const CellLandblock block = hilly_block();
  const Region region = test::one_scene_region();
  const HeightGrid grid = vertex_heights(region, block);
  ObjectDesc inverted = object(kGfx, 7.0f, 3.0f);
  // No finite slope is both at least 2 and at most 1, so strict mode must drop everything here,
  // while the other mode ignores the range.
  inverted.min_slope = 2.0f;
  inverted.max_slope = 1.0f;
  ObjectDesc gentle = object(kGfx, 7.0f, 3.0f);
  gentle.min_slope = 0.0f;
  gentle.max_slope = 0.5f;

  MapLookups l1 = test::lookups_for({inverted});
  MapLookups l2 = test::lookups_for({inverted});
  MapLookups l3 = test::lookups_for({object(kGfx, 7.0f, 3.0f)});
  MapLookups l4 = test::lookups_for({gentle});
  const auto ace = bake(region, block, l1, BakeMode::AceCompat);
  EXPECT_GT(ace.size(), 40u);
  EXPECT_TRUE(bake(region, block, l2, BakeMode::Strict).empty());

  const auto all = bake(region, block, l3, BakeMode::Strict);
  const auto kept = bake(region, block, l4, BakeMode::Strict);
  std::vector<SceneryPlacement> expected;
  for (const auto& p : all) {
    // Filtering the unrestricted bake gives the right list only because no candidate here blocks
    // another; otherwise dropping one could make room for a later one.
    if (slope_at(grid, p.x, p.y) <= 0.5f) expected.push_back(p);
  }
  EXPECT_GT(expected.size(), 0u);
  EXPECT_LT(expected.size(), all.size());
  EXPECT_EQ(kept, expected);
}

TEST(Placement, SlopeRangesAtTheEdgesOfWhatGroundCanHave) {
  // Cliffs from the largest finite heights give a slope of exactly atanf(+inf); infinite heights
  // give NaN slopes, which pass every range; the far columns are flat.
  Region region = test::one_scene_region();
  region.land_height_table[200] = std::numeric_limits<float>::max();
  region.land_height_table[201] = -std::numeric_limits<float>::max();
  region.land_height_table[202] = std::numeric_limits<float>::infinity();
  CellLandblock block;
  for (std::uint32_t i = 0; i < 81; ++i) {
    const std::uint32_t vx = i / 9;
    const std::uint32_t vy = i % 9;
    // Columns 0 and 3 take the largest float and 1 and 4 its negative, so their difference
    // overflows to infinity. Columns 2 and 5 are infinite except at every fourth vertex, and
    // subtracting two infinities gives NaN. Columns from 6 on are level.
    block.height[i] = static_cast<std::uint8_t>(vx >= 6 ? 0 : vx % 3 == 0 ? 200 : vx % 3 == 1 ? 201 : vy % 4 == 0 ? 0 : 202);
  }
  const HeightGrid grid = vertex_heights(region, block);
  const float steepest = ::atanf(std::numeric_limits<float>::infinity());

  MapLookups every = test::lookups_for({object(kGfx, 7.0f, 3.0f)});
  const auto all = bake(region, block, every, BakeMode::Strict);
  std::size_t cliffs = 0;
  std::size_t nan = 0;
  std::size_t flat = 0;
  for (const auto& p : all) {
    cliffs += slope_at(grid, p.x, p.y) == steepest;
    nan += std::isnan(slope_at(grid, p.x, p.y));
    flat += slope_at(grid, p.x, p.y) == 0.0f;
  }
  // All three kinds of ground must occur among the candidates, or the ranges below would test less
  // than they seem to.
  ASSERT_GT(cliffs, 0u);
  ASSERT_GT(nan, 0u);
  ASSERT_GT(flat, 0u);

  // The first four ranges accept everything. The fifth ends one float step short of the cliffs and
  // drops them, the sixth starts just above 0 and drops level ground, and the inverted last one
  // keeps only NaN slopes.
  const std::pair<float, float> ranges[] = {
      {0.0f, steepest},  {-0.0f, steepest}, {-1.0f, std::numeric_limits<float>::infinity()},
      {kNaN, kNaN},      {0.0f, std::nextafter(steepest, 0.0f)},
      {std::nextafter(0.0f, 1.0f), steepest}, {0.3f, 0.2f},
  };
  for (const auto& [lo, hi] : ranges) {
    SCOPED_TRACE(testing::Message() << lo << " to " << hi);
    ObjectDesc t = object(kGfx, 7.0f, 3.0f);
    t.min_slope = lo;
    t.max_slope = hi;
    MapLookups lookups = test::lookups_for({t});
    std::vector<SceneryPlacement> expected;
    for (const auto& p : all) {
      const float slope = slope_at(grid, p.x, p.y);
      // The condition is written as a negation on purpose of NaN: comparisons with NaN are false,
      // so nothing is rejected. Rewriting it as slope >= lo && slope <= hi would reject those
      // candidates.
      if (!(lo > slope || slope > hi)) expected.push_back(p);
    }
    EXPECT_EQ(bake(region, block, lookups, BakeMode::Strict), expected);
  }
}

struct CollisionCase {
  const char* name;
  std::vector<Vector3> mesh;
  std::size_t templates;
  std::size_t placed;
};

// With half width 12, column 1 touches column 0 and is dropped. A dropped candidate takes up no
// room, so column 2 is free again, and columns 0, 2, 4, 6 and 8 remain: 5 · 9 = 45. At 11.99 a gap
// of 0.02 is left and all 81 stay.
TEST(Placement, TouchingFootprintsCollideAndTheEarlierOneWins) {
  // Every template stands exactly on its vertex; vertices are 24 apart.
  const CollisionCase cases[] = {
      {"point on point", {{0, 0, 0}}, 2, 81},
      {"touching along x", {{-12, 0, 0}, {12, 0, 0}}, 1, 45},
      {"overlapping along x", {{-13, 0, 0}, {13, 0, 0}}, 1, 45},
      {"apart along x", {{-11.99f, 0, 0}, {11.99f, 0, 0}}, 1, 81},
      {"touching along y", {{0, 12, 0}, {0, -12, 0}}, 1, 45},
  };
  for (const CollisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    MapLookups lookups = test::lookups_for(std::vector<ObjectDesc>(c.templates, object()));
    lookups.meshes[kGfx] = c.mesh;
    const auto placements = bake(test::one_scene_region(), flat_block(), lookups);
    EXPECT_EQ(placements.size(), c.placed);
    // Where two equal templates share a vertex the first takes the spot, so index 1 must not
    // appear.
    for (const auto& p : placements) EXPECT_EQ(p.source_obj_idx, 0u);
  }
}

TEST(Placement, BuildingBoxesBlockTouchingCandidates) {
  // A box without area still blocks the point it lies on, here vertex 10. The other box starts
  // just past x = 24 and ends before 48, so it reaches no vertex.
  const FootprintBox on_vertex[] = {{24, 24, 24, 24}};
  const FootprintBox beside[] = {{24.00001f, 24, 30, 30}};
  MapLookups l1 = test::lookups_for({object()});
  MapLookups l2 = test::lookups_for({object()});
  const auto blocked = bake(test::one_scene_region(), flat_block(), l1, BakeMode::AceCompat, kBase, on_vertex);
  EXPECT_EQ(blocked.size(), 80u);
  EXPECT_FALSE(vertices_of(blocked).contains(10));
  EXPECT_EQ(bake(test::one_scene_region(), flat_block(), l2, BakeMode::AceCompat, kBase, beside).size(), 81u);
}

TEST(Placement, OverlapIsInclusiveOnEveryEdge) {
  const FootprintBox a{0, 0, 1, 1};
  EXPECT_TRUE(overlaps(a, {1, 1, 2, 2}));
  EXPECT_TRUE(overlaps(a, {-1, 0.5f, 0, 0.6f}));
  EXPECT_TRUE(overlaps(a, a));
  EXPECT_FALSE(overlaps(a, {1.0001f, 0, 2, 1}));
  EXPECT_FALSE(overlaps(a, {0, -2, 1, -0.0001f}));
}

struct ScaleCase {
  float min_scale;
  float max_scale;
  float max_rotation;
};

// Many building boxes of one size class, drawn from a fixed seed.
struct BuildingsCase {
  // The state is passed by reference so that each box continues the sequence, and k lets a drawing
  // function vary its output by position.
  const char* name;
  std::size_t count;
  FootprintBox (*draw)(std::uint64_t& state, std::size_t k);
};

float uniform(std::uint64_t& state, float lo, float hi) {
  // The state wraps modulo 2^64. Its top 24 bits are used because the low bits of such a generator
  // repeat quickly, and 24 bits convert to float exactly; dividing by 2^24 gives a fraction below
  // 1.
  state = state * 6364136223846793005u + 1442695040888963407u;
  return lo + (hi - lo) * (static_cast<float>(state >> 40) / 16777216.0f);
}

FootprintBox cell_sized(std::uint64_t& s, std::size_t) {
  const float x = uniform(s, -4.0f, 192.0f);
  const float y = uniform(s, -4.0f, 192.0f);
  // Members of a braced list are evaluated left to right, so the draws keep one fixed order and
  // the boxes are reproducible.
  return {x, y, x + uniform(s, 0.0f, 8.0f), y + uniform(s, 0.0f, 8.0f)};
}
// Long and thin: several cells along x, one or two along y.
FootprintBox few_cells(std::uint64_t& s, std::size_t) {
  const float x = uniform(s, -30.0f, 192.0f);
  const float y = uniform(s, 0.0f, 192.0f);
  return {x, y, x + uniform(s, 20.0f, 60.0f), y + uniform(s, 0.0f, 3.0f)};
}
// Every cell, leaving free only a rim less than 12 wide around the landblock.
FootprintBox every_cell(std::uint64_t& s, std::size_t) {
  return {uniform(s, 8.0f, 11.9f), uniform(s, 8.0f, 11.9f), uniform(s, 180.1f, 184.0f), uniform(s, 180.1f, 184.0f)};
}
// Minimum above maximum (blocks only what spans the gap), and now and then a NaN side on both
// ends of x, which makes a band across the landblock.
FootprintBox nan_or_inverted(std::uint64_t& s, std::size_t k) {
  const float x = uniform(s, 0.0f, 192.0f);
  const float y = uniform(s, 0.0f, 192.0f);
  // Among 1000 boxes this gives 10 such bands. More of them would leave few candidates for the
  // inverted boxes to act on.
  if (k % 100 == 0) return {kNaN, y, kNaN, y + 2.0f};
  return {x, y, x - uniform(s, 0.0f, 20.0f), y - uniform(s, 0.0f, 20.0f)};
}
FootprintBox mixed(std::uint64_t& s, std::size_t k) {
  switch (k % 4) {
    case 0: return cell_sized(s, k);
    case 1: return few_cells(s, k);
    case 2: return every_cell(s, k);
    // Passing k / 4 matters: k % 4 is 3 here, so k itself is never a multiple of 100 and no NaN
    // box would be drawn. With 400 boxes the quotient runs from 0 to 99 and gives one, at k = 3.
    default: return nan_or_inverted(s, k / 4);
  }
}

// The rule's collision test as its plain form: every building box, then every box accepted so far,
// one after the other. With no turn and scale 1 a candidate's box is its mesh moved to its
// position, and the candidates are what the rule places when a one-point mesh collides with
// nothing but a candidate on the very same point (whose box, and so whose fate, is the same).
std::vector<SceneryPlacement> linear_scan_reference(const std::vector<SceneryPlacement>& candidates,
                                                    const std::vector<Vector3>& mesh,
                                                    const std::vector<FootprintBox>& buildings) {
  std::vector<FootprintBox> taken = buildings;
  std::vector<SceneryPlacement> placed;
  for (const SceneryPlacement& c : candidates) {
    const FootprintBox box = rotated_box(mesh, 0.0f, 1.0f, 1.0f, c.x, c.y);
    if (std::any_of(taken.begin(), taken.end(), [&](const FootprintBox& t) { return overlaps(box, t); })) continue;
    // Only accepted boxes join the buildings in the list. A rejected candidate must not block
    // later ones.
    taken.push_back(box);
    placed.push_back(c);
  }
  return placed;
}

TEST(Placement, ManyLargeBuildingBoxesBlockAsAPlainScanWould) {
  std::vector<ObjectDesc> templates;
  for (int n = 0; n < 6; ++n) {
    ObjectDesc t = object(kGfx, static_cast<float>(n) - 2.5f, 0.5f * static_cast<float>(n));
    t.displace_x = 12.0f;
    t.displace_y = 12.0f;
    templates.push_back(t);
  }
  MapLookups points = test::lookups_for(templates);
  // The candidates come from a bake without buildings, before the larger meshes are set. They
  // carry the final positions, so the reference only has to decide on collisions.
  const std::vector<SceneryPlacement> candidates = bake(test::one_scene_region(), flat_block(), points);
  ASSERT_GT(candidates.size(), 300u);

  const BuildingsCase cases[] = {
      {"a cell or two", 300, cell_sized},
      {"a few cells", 200, few_cells},
      {"every cell", 5000, every_cell},
      {"NaN or inverted", 1000, nan_or_inverted},
      {"mixed", 400, mixed},
  };
  // The second mesh is 28 wide, more than one 24-unit cell, so its box can reach into three cells
  // along x.
  const std::pair<const char*, std::vector<Vector3>> meshes[] = {
      {"small footprint", {{-1.5f, -1.0f, 0.0f}, {2.0f, 1.25f, 0.0f}}},
      {"footprint over three cells", {{-14.0f, -3.0f, 0.0f}, {14.0f, 9.0f, 0.0f}}},
  };
  for (const BuildingsCase& c : cases) {
    // Reseeding for each case keeps its boxes the same when cases are added, removed or reordered.
    // Both meshes then meet the same boxes.
    std::uint64_t state = 2026;
    std::vector<FootprintBox> buildings(c.count);
    for (std::size_t k = 0; k < c.count; ++k) buildings[k] = c.draw(state, k);
    for (const auto& [mesh_name, mesh] : meshes) {
      SCOPED_TRACE(std::string(c.name) + ", " + mesh_name);
      MapLookups lookups = test::lookups_for(templates);
      lookups.meshes[kGfx] = mesh;
      const auto placed = bake(test::one_scene_region(), flat_block(), lookups, BakeMode::AceCompat, kBase, buildings);
      const auto expected = linear_scan_reference(candidates, mesh, buildings);
      EXPECT_EQ(placed, expected);
      // The buildings block some candidates, not all.
      EXPECT_GT(expected.size(), 0u);
      // The same scan without buildings is the baseline, so a smaller result shows that buildings,
      // and not just other scenery, removed candidates.
      EXPECT_LT(expected.size(), linear_scan_reference(candidates, mesh, {}).size());
    }
  }
}

TEST(Placement, FixedScaleAndNoRotationAreExact) {
  // Equal ends must give that scale exactly, without rounding from a power. A maximum rotation of
  // 0 or less must give the identity turn, down to a positive zero in qz.
  const ScaleCase cases[] = {{2, 2, 0}, {0.5f, 0.5f, -10}, {2, 2, kNaN}};
  for (const ScaleCase& c : cases) {
    ObjectDesc t = object();
    t.min_scale = c.min_scale;
    t.max_scale = c.max_scale;
    t.max_rotation = c.max_rotation;
    MapLookups lookups = test::lookups_for({t});
    const auto placements = bake(test::one_scene_region(), flat_block(), lookups);
    ASSERT_EQ(placements.size(), 81u);
    for (const auto& p : placements) {
      EXPECT_EQ(bits(p.scale), bits(c.max_scale));
      if (std::isnan(c.max_rotation)) {
        EXPECT_TRUE(std::isnan(p.qw) && std::isnan(p.qz));  // NaN is not "0 or less"
      } else {
        EXPECT_EQ(bits(p.qw), bits(1.0f));
        EXPECT_EQ(bits(p.qz), bits(0.0f));
      }
    }
  }
}

TEST(Placement, RandomScaleIsLogUniformBetweenTheEnds) {
  ObjectDesc t = object();
  // The scale runs as 4^u for a unit value u, so u = 0.5 gives 2 and about half of the 81 scales
  // should lie below it.
  t.min_scale = 1.0f;
  t.max_scale = 4.0f;
  t.max_rotation = 360.0f;
  MapLookups lookups = test::lookups_for({t});
  const auto placements = bake(test::one_scene_region(), flat_block(), lookups);
  ASSERT_EQ(placements.size(), 81u);
  std::size_t below_two = 0;
  for (const auto& p : placements) {
    EXPECT_GE(p.scale, 1.0f);
    EXPECT_LT(p.scale, 4.0f);
    below_two += p.scale < 2.0f;
    // The turn has to remain a unit quaternion, and since qx and qy play no part, two squares
    // suffice.
    EXPECT_NEAR(p.qw * p.qw + p.qz * p.qz, 1.0f, 1e-6f);
  }
  EXPECT_GT(below_two, 20u);  // the geometric middle, not the arithmetic one (2.5)
  EXPECT_LT(below_two, 61u);
}

// Vertex 8 of one landblock and vertex 0 of the next are the same global vertex: same hashes, so
// a candidate that lands on the shared edge appears in both lists with the same values.
TEST(Placement, NeighboursAgreeOnTheSharedEdge) {
  // Turned by 0 or 2 quarters, this offset runs along an edge of constant x; turned by 1 or 3,
  // along one of constant y. Candidates of edge vertices can therefore stay exactly on the shared
  // edge in both directions.
  ObjectDesc t = object(kGfx, 0.0f, 5.0f);
  t.max_rotation = 360.0f;
  t.min_scale = 0.5f;
  t.max_scale = 2.0f;
  struct Pair {
    std::uint32_t base;
    std::uint32_t neighbour;
    bool along_x;
  };
  // The first neighbour is one landblock further in x, the second in y. Global x of the shared
  // vertices is 8·16 + 8 = 136 from one side and 8·17 + 0 = 136 from the other.
  for (const Pair& pair : {Pair{0x10200000, 0x11200000, true}, Pair{0x10200000, 0x10210000, false}}) {
    MapLookups l1 = test::lookups_for({t});
    MapLookups l2 = test::lookups_for({t});
    const auto here = bake(test::one_scene_region(), flat_block(), l1, BakeMode::AceCompat, pair.base);
    const auto there = bake(test::one_scene_region(), flat_block(), l2, BakeMode::AceCompat, pair.neighbour);
    std::size_t shared = 0;
    for (const auto& p : here) {
      // Exact comparison works because the offset across the edge is zero, so adding it to 192
      // rounds nothing.
      if ((pair.along_x ? p.x : p.y) != 192.0f) continue;
      ++shared;
      // Seen from the neighbour, the coordinate across the edge is 0 instead of 192 and the source
      // vertex 0 instead of 8. Everything else must match, including scale and turn.
      SceneryPlacement expected = p;
      (pair.along_x ? expected.x : expected.y) = 0.0f;
      (pair.along_x ? expected.source_cell_x : expected.source_cell_y) = 0;
      EXPECT_EQ(std::count(there.begin(), there.end(), expected), 1);
    }
    std::size_t shared_there = 0;
    for (const auto& p : there) shared_there += (pair.along_x ? p.x : p.y) == 0.0f;
    // Equal counts rule out extra candidates that only the neighbour has on the edge, which the
    // search from this side would not notice.
    EXPECT_EQ(shared_there, shared);
    EXPECT_GT(shared, 0u);
  }
}

}  // namespace
}  // namespace marrowvale
