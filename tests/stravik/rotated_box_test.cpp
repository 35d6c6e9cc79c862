#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "marrowvale/stravik/placement.hpp"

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

}  // namespace
}  // namespace marrowvale
