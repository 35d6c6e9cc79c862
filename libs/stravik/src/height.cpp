#include "marrowvale/stravik/height.hpp"

#include <math.h>

#include <algorithm>
#include <cstddef>

#include "float_conv.hpp"

// Every expression below keeps the single-precision operation order of the game's terrain code;
// reassociating any of them changes heights in the last bit.

namespace marrowvale {
namespace {

constexpr float kCell = 24.0f;

float at(const HeightGrid& grid, int vx, int vy) { return grid[static_cast<std::size_t>(9 * vx + vy)]; }

struct Point {
  float x;
  float y;
  float z;
};

// Reads the height of the plane through (p0, p1, p2) at (x, y).
float plane_height(Point p0, Point p1, Point p2, float x, float y) {
  const float ax = p1.x - p0.x;
  const float ay = p1.y - p0.y;
  const float az = p1.z - p0.z;
  const float bx = p2.x - p0.x;
  const float by = p2.y - p0.y;
  const float bz = p2.z - p0.z;
  const float nx = ay * bz - az * by;
  const float ny = az * bx - ax * bz;
  const float nz = ax * by - ay * bx;
  return (((p0.z * nz + (p0.x * nx + p0.y * ny)) - x * nx) - y * ny) / nz;
}

// The four corners of the cell that holds (fx, fy) in cell units; on the far edges the "+1"
// corners fall back onto the edge vertices.
struct Corners {
  float a;
  float b;
  float c;
  float d;
};

Corners corners(const HeightGrid& grid, int x0, int x1, int y0, int y1) {
  return {at(grid, x0, y0), at(grid, x1 + 1, y0), at(grid, x0, y1 + 1), at(grid, x1 + 1, y1 + 1)};
}

}  // namespace

HeightGrid vertex_heights(const Region& region, const CellLandblock& landblock) {
  HeightGrid grid{};
  const std::size_t last = region.land_height_table.size() - 1;
  for (std::size_t i = 0; i < landblock.height.size() && i < grid.size(); ++i) {
    grid[i] = region.land_height_table[std::min<std::size_t>(landblock.height[i], last)];
  }
  return grid;
}

float triangle_plane_height_from_grid(const HeightGrid& grid, std::uint32_t landblock_id, float x, float y) {
  const int cx = std::clamp(detail::saturate_i32(::floorf(x / kCell)), 0, 7);
  const int cy = std::clamp(detail::saturate_i32(::floorf(y / kCell)), 0, 7);

  const std::uint32_t gx = 8u * ((landblock_id >> 8) & 0xFFu) + static_cast<std::uint32_t>(cx);
  const std::uint32_t gy = 8u * (landblock_id & 0xFFu) + static_cast<std::uint32_t>(cy);
  const std::uint32_t s = gx * gy * 0x0CCAC033u + gx * 0xBDE41C43u + gy * 0x6C1AC587u + 0xAE6470DBu;
  const bool split_a = (s & 0x80000000u) == 0;

  const float x0 = static_cast<float>(24 * cx);
  const float x1 = static_cast<float>(24 * cx + 24);
  const float y0 = static_cast<float>(24 * cy);
  const float y1 = static_cast<float>(24 * cy + 24);
  const Point p00{x0, y0, at(grid, cx, cy)};
  const Point p10{x1, y0, at(grid, cx + 1, cy)};
  const Point p01{x0, y1, at(grid, cx, cy + 1)};
  const Point p11{x1, y1, at(grid, cx + 1, cy + 1)};

  // Barycentric test against the first triangle of the split; points on the diagonal stay in it.
  const float xb = split_a ? x0 : x1;
  const float k = 1.0f / -576.0f;
  const float u = (y * (xb - x0) + ((x0 * y1 - xb * y0) - kCell * x)) * k;
  const float v = (y * (x1 - xb) + (kCell * x + (xb * y0 - x1 * y1))) * k;
  const bool first = !(u < 0.0f || v < 0.0f || v > 1.0f - u);

  // One call with the triangle picked, rather than a call per triangle, so that it is inlined.
  const Point& a = split_a ? (first ? p00 : p10) : (first ? p00 : p01);
  const Point& b = split_a ? p01 : p11;
  const Point& c = split_a ? (first ? p10 : p11) : (first ? p10 : p00);
  return plane_height(a, b, c, x, y);
}

float bilinear_height_from_grid(const HeightGrid& grid, float x, float y) {
  const float fx = ::fminf(::fmaxf(x / kCell, 0.0f), 8.0f);
  const float fy = ::fminf(::fmaxf(y / kCell, 0.0f), 8.0f);
  const int ix = detail::saturate_i32(::floorf(fx));
  const int iy = detail::saturate_i32(::floorf(fy));
  const int x0 = ix;
  const int x1 = std::min(ix, 7);
  const int y0 = iy;
  const int y1 = std::min(iy, 7);
  const float tx = fx - static_cast<float>(x0);
  const float ty = fy - static_cast<float>(y0);
  const auto [a, b, c, d] = corners(grid, x0, x1, y0, y1);
  return (tx * d) * ty + (((1.0f - tx) * c) * ty + ((b * tx) * (1.0f - ty) + (a * (1.0f - tx)) * (1.0f - ty)));
}

float slope_at(const HeightGrid& grid, float x, float y) {
  // No upper clamp here: beyond the far edge the cell index sticks at 8 and the gradient along
  // that axis vanishes.
  const int ix = detail::saturate_i32(::floorf(::fmaxf(x / kCell, 0.0f)));
  const int iy = detail::saturate_i32(::floorf(::fmaxf(y / kCell, 0.0f)));
  const auto [a, b, c, d] = corners(grid, std::min(ix, 8), std::min(ix, 7), std::min(iy, 8), std::min(iy, 7));
  const float sx = (((d - c) + (b - a)) * 0.5f) / kCell;
  const float sy = (((d - b) + (c - a)) * 0.5f) / kCell;
  return ::atanf(::sqrtf(sx * sx + sy * sy));
}

}  // namespace marrowvale
