#include "marrowvale/stravik/height.hpp"

#include <gtest/gtest.h>
#include <math.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>

namespace marrowvale {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

HeightGrid grid_of(const std::function<float(int, int)>& h) {
  HeightGrid grid{};
  for (int vx = 0; vx <= 8; ++vx) {
    for (int vy = 0; vy <= 8; ++vy) grid[static_cast<std::size_t>(9 * vx + vy)] = h(vx, vy);
  }
  return grid;
}

TEST(VertexHeights, MapsEachByteThroughTheTableInVertexOrder) {
  Region region;
  for (std::size_t b = 0; b < 256; ++b) region.land_height_table[b] = 1000.0f + static_cast<float>(b);
  CellLandblock block;
  for (std::size_t i = 0; i < 81; ++i) block.height[i] = static_cast<std::uint8_t>(i * 3);
  block.height[0] = 0;
  block.height[80] = 255;

  const HeightGrid grid = vertex_heights(region, block);
  EXPECT_EQ(grid[0], 1000.0f);
  EXPECT_EQ(grid[80], 1255.0f);
  EXPECT_EQ(grid[9 * 2 + 5], 1000.0f + 69.0f);
}

TEST(Heights, FlatGridIsFlatEverywhereEvenOutsideTheLandblock) {
  const HeightGrid grid = grid_of([](int, int) { return 37.25f; });
  const float points[][2] = {{0, 0}, {12, 6}, {95.5f, 140.25f}, {192, 192}, {-30, 250}, {1e9f, -1e9f}};
  for (const auto& p : points) {
    SCOPED_TRACE(testing::Message() << p[0] << "," << p[1]);
    EXPECT_EQ(triangle_plane_height_from_grid(grid, 0xA9B4, p[0], p[1]), 37.25f);
    EXPECT_EQ(bilinear_height_from_grid(grid, p[0], p[1]), 37.25f);
    EXPECT_EQ(slope_at(grid, p[0], p[1]), 0.0f);
  }
}

// Cell (0, 0) of landblock 0x0001 is cut from P10 to P01 (split A), that of 0x0000 from P00 to
// P11 (split B). With only H(1, 1) raised, every triangle has its own plane:
//   A first (P00, P01, P10): z = 0        A second (P10, P01, P11): z = x + y - 24
//   B first (P00, P11, P10): z = y        B second (P01, P11, P00): z = x
struct TriangleCase {
  std::uint32_t landblock;
  float x;
  float y;
  float z;
};

class TrianglePlane : public testing::TestWithParam<TriangleCase> {};

TEST_P(TrianglePlane, PicksTheSplitAndTriangleAndExtendsItsPlane) {
  const HeightGrid grid = grid_of([](int vx, int vy) { return vx == 1 && vy == 1 ? 24.0f : 0.0f; });
  const TriangleCase c = GetParam();
  EXPECT_EQ(triangle_plane_height_from_grid(grid, c.landblock, c.x, c.y), c.z);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrianglePlane,
                         testing::Values(
                             // Below both diagonals.
                             TriangleCase{0x0001, 12, 6, 0}, TriangleCase{0x0000, 12, 6, 6},
                             // Second triangle of A; on B's diagonal.
                             TriangleCase{0x0001, 18, 18, 12}, TriangleCase{0x0000, 18, 18, 18},
                             // Second triangle of B.
                             TriangleCase{0x0001, 6, 12, 0}, TriangleCase{0x0000, 6, 12, 6},
                             // On A's diagonal.
                             TriangleCase{0x0001, 12, 12, 0}, TriangleCase{0x0001, 6, 18, 0},
                             // Left of the landblock.
                             TriangleCase{0x0001, -24, 12, -36}, TriangleCase{0x0000, -24, 12, -24},
                             // Below it.
                             TriangleCase{0x0001, 12, -6, -18}, TriangleCase{0x0000, 6, -12, 6},
                             // Only the low 16 bits name the landblock.
                             TriangleCase{0xFFFF0001, 12, 6, 0}, TriangleCase{0x00010000, 12, 6, 6}));

TEST(TrianglePlane, EitherSplitInterpolatesALinearRamp) {
  const HeightGrid grid = grid_of([](int vx, int) { return static_cast<float>(vx); });
  EXPECT_EQ(triangle_plane_height_from_grid(grid, 0x0000, 12, 6), 0.5f);
  EXPECT_EQ(triangle_plane_height_from_grid(grid, 0x0001, 12, 6), 0.5f);
  EXPECT_EQ(bilinear_height_from_grid(grid, 12, 6), 0.5f);
}

TEST(TrianglePlane, EdgeCellsExtendBeyondTheLandblock) {
  // Curved along x, so using the wrong cell changes the answer.
  const HeightGrid grid = grid_of([](int vx, int) { return static_cast<float>(vx * vx); });
  EXPECT_EQ(triangle_plane_height_from_grid(grid, 0x0101, 192, 50), 64.0f);   // cell 7, lx = 1
  EXPECT_EQ(triangle_plane_height_from_grid(grid, 0x0101, 216, 50), 79.0f);   // cell 7, lx = 2
  EXPECT_EQ(triangle_plane_height_from_grid(grid, 0x0101, -24, 50), -1.0f);   // cell 0, lx = -1
  EXPECT_EQ(triangle_plane_height_from_grid(grid, 0x0101, 180, 500), 56.5f);  // cell 7 along y too
}

TEST(Bilinear, ReturnsVertexHeightsAndClampsToTheLandblock) {
  const HeightGrid grid = grid_of([](int vx, int vy) { return static_cast<float>(vx * 100 + vy * vy) + 0.125f; });
  for (int vx = 0; vx <= 8; ++vx) {
    for (int vy = 0; vy <= 8; ++vy) {
      EXPECT_EQ(bilinear_height_from_grid(grid, 24.0f * vx, 24.0f * vy), grid[9 * vx + vy]) << vx << "," << vy;
    }
  }
  EXPECT_EQ(bilinear_height_from_grid(grid, -5, -5), grid[0]);
  EXPECT_EQ(bilinear_height_from_grid(grid, 250, 250), grid[80]);
  EXPECT_EQ(bilinear_height_from_grid(grid, kNaN, kNaN), grid[0]);  // a NaN clamps like a low value
  EXPECT_EQ(bilinear_height_from_grid(grid, 192, 36), (grid[9 * 8 + 1] + grid[9 * 8 + 2]) * 0.5f);
}

TEST(Bilinear, BlendsInTheStatedOrder) {
  // d, c, b and a weighted as (tx·d)·ty + (((1−tx)·c)·ty + ((b·tx)·(1−ty) + (a·(1−tx))·(1−ty))).
  const HeightGrid grid = grid_of([](int vx, int vy) { return 0.1f * static_cast<float>(vx * 7 + vy * 3 + 1); });
  const float x = 24.0f * 3 + 7.3f;
  const float y = 24.0f * 5 + 19.1f;
  const float fx = x / 24.0f;
  const float fy = y / 24.0f;
  const float tx = fx - 3.0f;
  const float ty = fy - 5.0f;
  const float a = grid[9 * 3 + 5], b = grid[9 * 4 + 5], c = grid[9 * 3 + 6], d = grid[9 * 4 + 6];
  const float expected =
      (tx * d) * ty + (((1.0f - tx) * c) * ty + ((b * tx) * (1.0f - ty) + (a * (1.0f - tx)) * (1.0f - ty)));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(bilinear_height_from_grid(grid, x, y)),
            std::bit_cast<std::uint32_t>(expected));
}

TEST(Slope, IsTheCellGradientAngleAndFlattensOnTheFarEdges) {
  const HeightGrid ramp = grid_of([](int vx, int) { return 24.0f * static_cast<float>(vx); });
  EXPECT_EQ(slope_at(ramp, 100, 100), ::atanf(1.0f));
  EXPECT_EQ(slope_at(ramp, 191, 100), ::atanf(1.0f));
  EXPECT_EQ(slope_at(ramp, 192, 100), 0.0f);
  EXPECT_EQ(slope_at(ramp, 1e9f, 100), 0.0f);
  EXPECT_EQ(slope_at(ramp, -50, 100), ::atanf(1.0f));
  EXPECT_EQ(slope_at(ramp, kNaN, 100), ::atanf(1.0f));
  // Constant within a cell; only the corners of that cell count.
  const HeightGrid bump = grid_of([](int vx, int vy) { return vx == 2 && vy == 2 ? 48.0f : 0.0f; });
  EXPECT_EQ(slope_at(bump, 30, 30), slope_at(bump, 47, 25));
  EXPECT_EQ(slope_at(bump, 30, 30), ::atanf(::sqrtf(2.0f)));  // sx = sy = 1
  EXPECT_EQ(slope_at(bump, 50, 50), ::atanf(::sqrtf(2.0f)));  // sx = sy = -1
  EXPECT_EQ(slope_at(bump, 80, 80), 0.0f);
}

}  // namespace
}  // namespace marrowvale
