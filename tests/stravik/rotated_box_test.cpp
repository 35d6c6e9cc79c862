#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "marrowvale/stravik/engine.hpp"

namespace marrowvale {
namespace {

// The plain one-vertex-at-a-time box, kept here as the reference the fast path must match.
FootprintBox reference_box(const std::vector<Vector3>& vs, float sn, float cs, float scale, float x, float y) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  FootprintBox box{inf, inf, -inf, -inf};
  for (const Vector3& v : vs) {
    const float sx = v.x * scale;
    const float sy = v.y * scale;
    const float wx = (cs * sx - sn * sy) + x;
    const float wy = (sn * sx + cs * sy) + y;
    if (wx < box.min_x) box.min_x = wx;
    if (wx > box.max_x) box.max_x = wx;
    if (wy < box.min_y) box.min_y = wy;
    if (wy > box.max_y) box.max_y = wy;
  }
  return box;
}

// Same value, where a zero of either sign counts as equal (no comparison can tell them apart).
void expect_same(float got, float want) {
  if (want == 0.0f) {
    EXPECT_EQ(got, 0.0f);
  } else {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << got << " vs " << want;
  }
}

std::uint32_t next(std::uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<std::uint32_t>(state >> 32);
}

float awkward(std::uint64_t& state) {
  switch (next(state) % 8) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return -0.0f;
    case 2: return 0.0f;
    case 3: return std::bit_cast<float>(next(state) & 0x807FFFFFu);  // subnormal
    default: return static_cast<float>(static_cast<int>(next(state) % 20001) - 10000) / 37.0f;
  }
}

TEST(RotatedBox, MatchesOneVertexAtATimeForEveryLengthAndAwkwardValues) {
  std::uint64_t state = 12345;
  for (std::size_t n = 0; n <= 37; ++n) {
    for (int round = 0; round < 40; ++round) {
      std::vector<Vector3> vs(n);
      for (auto& v : vs) v = {awkward(state), awkward(state), awkward(state)};
      const float h = static_cast<float>(next(state) % 6283) / 1000.0f;
      const float sn = std::sin(h);
      const float cs = std::cos(h);
      const float scale = 0.25f + static_cast<float>(next(state) % 1000) / 250.0f;
      const float x = static_cast<float>(next(state) % 192);
      const float y = static_cast<float>(next(state) % 192);
      const FootprintBox got = rotated_box(vs, sn, cs, scale, x, y);
      const FootprintBox want = reference_box(vs, sn, cs, scale, x, y);
      SCOPED_TRACE(testing::Message() << "n=" << n << " round=" << round);
      expect_same(got.min_x, want.min_x);
      expect_same(got.min_y, want.min_y);
      expect_same(got.max_x, want.max_x);
      expect_same(got.max_y, want.max_y);
    }
  }
}

TEST(RotatedBox, NanVerticesNeverEnterTheBox) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Either coordinate NaN makes both turned coordinates NaN (0 · NaN is NaN).
  const std::vector<Vector3> vs{{nan, nan, 0}, {1, 2, 0}, {nan, 50, 0}, {3, 5, 0}, {-70, nan, 0}};
  const FootprintBox box = rotated_box(vs, 0.0f, 1.0f, 1.0f, 10.0f, 20.0f);
  EXPECT_EQ(box.min_x, 11.0f);
  EXPECT_EQ(box.max_x, 13.0f);
  EXPECT_EQ(box.min_y, 22.0f);
  EXPECT_EQ(box.max_y, 25.0f);
}

void expect_same_box(const FootprintBox& got, const FootprintBox& want) {
  expect_same(got.min_x, want.min_x);
  expect_same(got.min_y, want.min_y);
  expect_same(got.max_x, want.max_x);
  expect_same(got.max_y, want.max_y);
}

float unit(std::uint64_t& state) { return static_cast<float>(next(state) >> 8) / 16777216.0f; }

// Point sets that stress the choice of bounding vertices: filled shapes (few bound), rims (all
// bound), points one float step apart where rounding decides, repeats, zeros and subnormals.
std::vector<std::vector<Vector3>> awkward_meshes() {
  std::uint64_t state = 777;
  std::vector<std::vector<Vector3>> meshes;
  std::vector<Vector3> box;
  for (int i = 0; i < 500; ++i) box.push_back({unit(state) * 4.0f - 2.0f, unit(state) * 3.0f - 0.5f, unit(state)});
  meshes.push_back(box);
  std::vector<Vector3> rim;
  for (int i = 0; i < 200; ++i) {
    const float a = static_cast<float>(i) * 0.0314159f;
    rim.push_back({3.0f * std::cos(a), 3.0f * std::sin(a), 0.0f});
  }
  meshes.push_back(rim);
  std::vector<Vector3> steps;
  for (std::uint32_t i = 0; i < 64; ++i) {
    steps.push_back({std::bit_cast<float>(0x3F800000u + i % 8), std::bit_cast<float>(0x40000000u + i / 8), 0.0f});
    steps.push_back({std::bit_cast<float>(0xBF800000u + i / 8), std::bit_cast<float>(0xC0000000u + i % 8), 0.0f});
  }
  meshes.push_back(steps);
  meshes.push_back({{1, 1, 0}, {1, 1, 0}, {1, 1, 5}, {-0.0f, 0.0f, 0}, {0.0f, -0.0f, 0}, {1, 1, 0}});
  meshes.push_back({{std::bit_cast<float>(1u), 0, 0}, {0, std::bit_cast<float>(0x80000003u), 0}, {0, 0, 0}});
  meshes.push_back({{2.5f, -7.0f, 1.0f}});
  std::vector<Vector3> huge;
  for (int i = 0; i < 40; ++i) huge.push_back({(unit(state) - 0.5f) * 6e37f, (unit(state) - 0.5f) * 6e37f, 0.0f});
  meshes.push_back(huge);
  return meshes;
}

TEST(MeshFootprint, GivesTheBoxOfEveryVertexForAnyTurnScaleAndOffset) {
  const std::vector<std::vector<Vector3>> meshes = awkward_meshes();
  std::uint64_t state = 4242;
  for (std::size_t m = 0; m < meshes.size(); ++m) {
    const MeshFootprint footprint(meshes[m]);
    for (int round = 0; round < 400; ++round) {
      const float h = static_cast<float>(next(state) % 62832) / 10000.0f;
      float sn = std::sin(h);
      float cs = std::cos(h);
      if (round % 8 == 0) {  // exact quarter turns: zero and unit factors
        sn = static_cast<float>(round / 8 % 3) - 1.0f;
        cs = sn == 0.0f ? 1.0f : 0.0f;
      }
      const float scales[] = {1.0f, 0.5f + unit(state) * 3.0f, -1.75f, 0.0f, 1e-40f, 3e38f};
      const float scale = scales[next(state) % 6];
      const float x = unit(state) * 192.0f;
      const float y = round % 5 == 0 ? -0.0f : unit(state) * 192.0f;
      SCOPED_TRACE(testing::Message() << "mesh=" << m << " round=" << round << " scale=" << scale);
      expect_same_box(footprint.box(sn, cs, scale, x, y), reference_box(meshes[m], sn, cs, scale, x, y));
    }
  }
}

TEST(MeshFootprint, TurnsOnlyTheVerticesThatCanBound) {
  const std::vector<std::vector<Vector3>> meshes = awkward_meshes();
  // A filled box of 500 points is bounded by a few dozen; every point of a rim can bound.
  EXPECT_LT(MeshFootprint(meshes[0]).bounding_count(), 60u);
  EXPECT_EQ(MeshFootprint(meshes[1]).bounding_count(), meshes[1].size());
  // Repeated points count once.
  EXPECT_EQ(MeshFootprint({{1, 1, 0}, {1, 1, 7}, {1, 1, 0}}).bounding_count(), 1u);
  EXPECT_EQ(MeshFootprint({}).bounding_count(), 0u);
}

// Where a product can become infinite, 0 · inf turns a vertex's coordinate into NaN, which keeps
// it out of the box; a vertex it dominates then bounds instead. Every vertex must be turned.
TEST(MeshFootprint, TurnsEveryVertexWhereInfinitiesCanArise) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Vector3> vertices;
    float sn, cs, scale;
  };
  const Case cases[] = {
      {"an infinite coordinate at a quarter turn", {{inf, 0, 0}, {1, 0, 0}, {-inf, 0, 0}}, 1.0f, 0.0f, 1.0f},
      {"a NaN coordinate", {{nan, 4, 0}, {1, 0, 0}, {-1, 2, 0}}, 0.6f, 0.8f, 1.0f},
      {"a product overflowing at a quarter turn", {{3e38f, 0, 0}, {1, 0, 0}, {-3e38f, 0, 0}}, 1.0f, 0.0f, 2.0f},
      {"a scale overflowing with no turn at all", {{4e25f, 0, 0}, {1, 0, 0}, {-4e25f, 0, 0}}, 0.0f, 0.0f, 1e37f},
      {"an infinite scale", {{2, 1, 0}, {1, 0, 0}}, 0.6f, 0.8f, inf},
      {"a NaN scale", {{2, 1, 0}, {1, 0, 0}}, 0.6f, 0.8f, nan},
      {"a huge sine", {{2e30f, 1, 0}, {1, -3e30f, 0}, {0, 0, 0}}, 1e10f, 0.0f, 1.0f},
      {"a NaN cosine", {{2, 1, 0}, {1, 0, 0}}, 0.6f, nan, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshFootprint footprint(c.vertices);
    expect_same_box(footprint.box(c.sn, c.cs, c.scale, 10.0f, 20.0f),
                    reference_box(c.vertices, c.sn, c.cs, c.scale, 10.0f, 20.0f));
  }
}

// Boxes on and off the landblock, on cell borders, spanning it, inverted (minimum above maximum,
// which still overlaps a box that spans the gap), infinite or NaN on a side.
TEST(BoxSet, OverlapsAnyAgreesWithTestingEachBox) {
  std::uint64_t state = 99;
  auto edge = [&] {
    switch (next(state) % 12) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return std::numeric_limits<float>::infinity();
      case 2: return -std::numeric_limits<float>::infinity();
      case 3: return static_cast<float>(next(state) % 17) * 12.0f;  // a cell border
      default: return static_cast<float>(static_cast<int>(next(state) % 260) - 30) + unit(state);
    }
  };
  auto width = [&] {
    switch (next(state) % 8) {
      case 0: return -static_cast<float>(next(state) % 6);  // inverted
      case 1: return static_cast<float>(next(state) % 200);
      default: return static_cast<float>(next(state) % 12) * unit(state);
    }
  };
  BoxSet set;
  for (std::size_t n : {0, 1, 5, 13, 40, 120}) {
    for (int round = 0; round < 200; ++round) {
      set.clear();
      std::vector<FootprintBox> boxes(n);
      for (FootprintBox& b : boxes) {
        const float x = edge();
        const float y = edge();
        b = {x, y, x + width(), y + width()};
        set.push_back(b);
      }
      for (int probe_round = 0; probe_round < 20; ++probe_round) {
        const float x = edge();
        const float y = edge();
        const FootprintBox probe{x, y, x + width(), y + width()};
        bool want = false;
        for (const FootprintBox& b : boxes) want = want || overlaps(probe, b);
        ASSERT_EQ(set.overlaps_any(probe), want) << "n=" << n << " round=" << round;
      }
      EXPECT_EQ(set.size(), n);
    }
  }
}

// The grid's cost grows with the number of boxes, not with the area they cover: a box is filed
// under the few cells it covers or, when it covers more, not at all (every query tests it); so is
// a box with a NaN side or a minimum above its maximum.
TEST(BoxSet, FilesABoxUnderAFewCellsAtMost) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    FootprintBox box;
    std::size_t filed;
  };
  const Case cases[] = {
      {"a point", {50, 50, 50, 50}, 1},
      {"inside one cell", {1, 1, 11, 11}, 1},
      {"across one border", {10, 1, 14, 11}, 2},
      {"on four cells", {10, 10, 14, 14}, 4},
      {"on three by three cells", {10, 10, 26, 26}, 9},
      {"on four by two cells", {10, 10, 38, 14}, 8},
      {"on four by three cells", {10, 10, 38, 26}, 0},
      {"along a whole row", {0, 1, 192, 2}, 0},
      {"the whole landblock", {0, 0, 192, 192}, 0},
      {"far beyond it on every side", {-1e30f, -inf, inf, 1e30f}, 0},
      {"off the landblock", {300, -80, 310, -70}, 1},
      {"inverted", {120, 10, 20, 30}, 0},
      {"a NaN side", {10, nan, 20, 30}, 0},
  };
  constexpr std::size_t kBoxes = 65'535;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxSet set;
    for (std::size_t k = 0; k < kBoxes; ++k) set.push_back(c.box);
    EXPECT_EQ(set.size(), kBoxes);
    EXPECT_EQ(set.filed(), c.filed * kBoxes);
    EXPECT_EQ(set.overlaps_any({96, 96, 96, 96}), overlaps({96, 96, 96, 96}, c.box));
    EXPECT_EQ(set.overlaps_any(c.box), overlaps(c.box, c.box));
  }
}

}  // namespace
}  // namespace marrowvale
