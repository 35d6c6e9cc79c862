#include "marrowvale/stravik/height.hpp"

#include <math.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "float_conv.hpp"
#include "marrowvale/stravik/placement.hpp"

// Every expression below keeps the single-precision operation order of the game's terrain code;
// reassociating any of them changes heights in the last bit.

namespace marrowvale {
namespace {

float at(const HeightGrid& grid, int vx, int vy) { return grid[static_cast<std::size_t>(9 * vx + vy)]; }

struct Point {
  float x;
  float y;
  float z;
};

// The plane through three points, read at (x, y): what depends on the triangle alone worked out
// once, so that a grid of points in it costs only what follows per point.
struct TrianglePlane {
  float base;  // p0.z·nz + (p0.x·nx + p0.y·ny)
  float nx, ny, nz;

  static TrianglePlane through(Point p0, Point p1, Point p2) {
    const float ax = p1.x - p0.x;
    const float ay = p1.y - p0.y;
    const float az = p1.z - p0.z;
    const float bx = p2.x - p0.x;
    const float by = p2.y - p0.y;
    const float bz = p2.z - p0.z;
    const float nx = ay * bz - az * by;
    const float ny = az * bx - ax * bz;
    const float nz = ax * by - ay * bx;
    return {p0.z * nz + (p0.x * nx + p0.y * ny), nx, ny, nz};
  }
  float height(float x, float y) const { return ((base - x * nx) - y * ny) / nz; }
};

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

bool cell_cut_from_north_west(std::uint32_t landblock_id, int cx, int cy) {
  const std::uint32_t gx = 8u * ((landblock_id >> 8) & 0xFFu) + static_cast<std::uint32_t>(cx);
  const std::uint32_t gy = 8u * (landblock_id & 0xFFu) + static_cast<std::uint32_t>(cy);
  const std::uint32_t s = gx * gy * 0x0CCAC033u + gx * 0xBDE41C43u + gy * 0x6C1AC587u + 0xAE6470DBu;
  return (s & 0x80000000u) == 0;
}

namespace {

// The cell's corners and which diagonal cuts it, by the landblock's hash of the cell's place in
// the world.
struct CellSplit {
  bool split_a;  // cut from (x0, y1) to (x1, y0); otherwise from (x0, y0) to (x1, y1)
  float x0, x1, y0, y1;
  Point p00, p10, p01, p11;
};

CellSplit cell_split(const HeightGrid& grid, std::uint32_t landblock_id, int cx, int cy) {
  const float x0 = kCellMetres * static_cast<float>(cx);
  const float x1 = kCellMetres * static_cast<float>(cx + 1);
  const float y0 = kCellMetres * static_cast<float>(cy);
  const float y1 = kCellMetres * static_cast<float>(cy + 1);
  return {cell_cut_from_north_west(landblock_id, cx, cy),
          x0,
          x1,
          y0,
          y1,
          {x0, y0, at(grid, cx, cy)},
          {x1, y0, at(grid, cx + 1, cy)},
          {x0, y1, at(grid, cx, cy + 1)},
          {x1, y1, at(grid, cx + 1, cy + 1)}};
}

// The triangle's corners in the order the plane is read through.
std::array<Point, 3> triangle(const CellSplit& c, bool first) {
  if (c.split_a) return {first ? c.p00 : c.p10, c.p01, first ? c.p10 : c.p11};
  return {first ? c.p00 : c.p01, c.p11, first ? c.p10 : c.p00};
}

}  // namespace

float triangle_plane_height_from_grid(const HeightGrid& grid, std::uint32_t landblock_id, float x, float y) {
  const int cx = std::clamp(detail::saturate_i32(::floorf(x / kCellMetres)), 0, 7);
  const int cy = std::clamp(detail::saturate_i32(::floorf(y / kCellMetres)), 0, 7);
  const CellSplit c = cell_split(grid, landblock_id, cx, cy);

  // Barycentric test against the first triangle of the split; points on the diagonal stay in it.
  const float xb = c.split_a ? c.x0 : c.x1;
  const float k = 1.0f / -(kCellMetres * kCellMetres);
  const float u = (y * (xb - c.x0) + ((c.x0 * c.y1 - xb * c.y0) - kCellMetres * x)) * k;
  const float v = (y * (c.x1 - xb) + (kCellMetres * x + (xb * c.y0 - c.x1 * c.y1))) * k;
  const bool first = !(u < 0.0f || v < 0.0f || v > 1.0f - u);

  // One call with the triangle picked, rather than a call per triangle, so that it is inlined.
  const auto [a, b, p] = triangle(c, first);
  return TrianglePlane::through(a, b, p).height(x, y);
}

namespace {

// The cell index as above without a library call per point: floorf and a plain cast agree
// wherever the clamp keeps the value (1 ≤ q < 8), and everything below 1, NaN included, is
// cell 0 either way.
int cell_index(float v) {
  const float q = v / kCellMetres;
  return q >= 8.0f ? 7 : (q >= 1.0f ? static_cast<int>(q) : 0);
}

// A cell with every term of the barycentric test and of both planes that depends on the cell
// alone worked out once, each exactly as the single-point function computes it, so that a point
// costs a few operations and one division.
struct CellPlanes {
  float xb_x0, x1_xb;  // xb − x0, x1 − xb
  float u_c, v_c;      // (x0·y1 − xb·y0), (xb·y0 − x1·y1)
  TrianglePlane first, second;

  explicit CellPlanes(const CellSplit& c)
      : first(std::apply(TrianglePlane::through, triangle(c, true))),
        second(std::apply(TrianglePlane::through, triangle(c, false))) {
    const float xb = c.split_a ? c.x0 : c.x1;
    xb_x0 = xb - c.x0;
    x1_xb = c.x1 - xb;
    u_c = c.x0 * c.y1 - xb * c.y0;
    v_c = xb * c.y0 - c.x1 * c.y1;
  }

  // Both planes' heights worked out and one kept, with no branch: a run of points in one cell is
  // computed several at a time. The kept height is the very one the single-point function gives.
  void heights(std::span<const float> xs, float y, float* out) const {
    const float k = 1.0f / -(kCellMetres * kCellMetres);
    const float u_y = y * xb_x0;
    const float v_y = y * x1_xb;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const float x = xs[i];
      const float u = (u_y + (u_c - kCellMetres * x)) * k;
      const float v = (v_y + (kCellMetres * x + v_c)) * k;
      const bool in_first = !((u < 0.0f) | (v < 0.0f) | (v > 1.0f - u));
      const float on_first = first.height(x, y);
      const float on_second = second.height(x, y);
      out[i] = in_first ? on_first : on_second;
    }
  }
};

}  // namespace

void triangle_plane_heights_on_grid(const HeightGrid& grid, std::uint32_t landblock_id, std::span<const float> xs,
                                    std::span<const float> ys, std::span<float> out, std::size_t out_stride) {
  std::vector<int> cxs(xs.size());
  std::transform(xs.begin(), xs.end(), cxs.begin(), cell_index);
  // A cell is worked out when a point first falls in it: a grid over a small part of a landblock,
  // or a coarse one over all of it, has only a few points in each.
  std::array<std::optional<CellPlanes>, 64> cells;
  for (std::size_t j = 0; j < ys.size(); ++j) {
    const float y = ys[j];
    const int cy = std::clamp(detail::saturate_i32(::floorf(y / kCellMetres)), 0, 7);
    float* row = out.data() + j * out_stride;
    for (std::size_t first = 0; first < xs.size();) {
      std::size_t end = first + 1;
      while (end < xs.size() && cxs[end] == cxs[first]) ++end;
      std::optional<CellPlanes>& c = cells[static_cast<std::size_t>(8 * cxs[first] + cy)];
      if (!c) c.emplace(cell_split(grid, landblock_id, cxs[first], cy));
      c->heights(xs.subspan(first, end - first), y, row + first);
      first = end;
    }
  }
}

namespace {

float bilinear(const Corners& k, float tx, float ty) {
  const auto [a, b, c, d] = k;
  return (tx * d) * ty + (((1.0f - tx) * c) * ty + ((b * tx) * (1.0f - ty) + (a * (1.0f - tx)) * (1.0f - ty)));
}

}  // namespace

float bilinear_height_from_grid(const HeightGrid& grid, float x, float y) {
  const float fx = ::fminf(::fmaxf(x / kCellMetres, 0.0f), 8.0f);
  const float fy = ::fminf(::fmaxf(y / kCellMetres, 0.0f), 8.0f);
  const int ix = detail::saturate_i32(::floorf(fx));
  const int iy = detail::saturate_i32(::floorf(fy));
  const int x0 = ix;
  const int x1 = std::min(ix, 7);
  const int y0 = iy;
  const int y1 = std::min(iy, 7);
  const float tx = fx - static_cast<float>(x0);
  const float ty = fy - static_cast<float>(y0);
  return bilinear(corners(grid, x0, x1, y0, y1), tx, ty);
}

void bilinear_heights_on_grid(const HeightGrid& grid, std::span<const float> xs, std::span<const float> ys,
                              std::span<float> out, std::size_t out_stride) {
  // The clamps and floorf of the single-point function written out, without a library call per
  // point: the same values for every x (NaN clamps to 0 as fmaxf clamps it).
  std::vector<int> firsts(xs.size());
  std::vector<float> txs(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const float q = xs[i] / kCellMetres;
    const float f = q > 0.0f ? (q < 8.0f ? q : 8.0f) : 0.0f;
    firsts[i] = static_cast<int>(f);
    txs[i] = f - static_cast<float>(firsts[i]);
  }
  for (std::size_t j = 0; j < ys.size(); ++j) {
    const float fy = ::fminf(::fmaxf(ys[j] / kCellMetres, 0.0f), 8.0f);
    const int y0 = detail::saturate_i32(::floorf(fy));
    const int y1 = std::min(y0, 7);
    const float ty = fy - static_cast<float>(y0);
    float* row = out.data() + j * out_stride;
    // A run of points in one cell shares its corners, and is computed several at a time.
    for (std::size_t first = 0; first < xs.size();) {
      std::size_t end = first + 1;
      while (end < xs.size() && firsts[end] == firsts[first]) ++end;
      const Corners k = corners(grid, firsts[first], std::min(firsts[first], 7), y0, y1);
      for (std::size_t i = first; i < end; ++i) row[i] = bilinear(k, txs[i], ty);
      first = end;
    }
  }
}

float slope_at(const HeightGrid& grid, float x, float y) {
  // No upper clamp here: beyond the far edge the cell index sticks at 8 and the gradient along
  // that axis vanishes.
  const int ix = detail::saturate_i32(::floorf(::fmaxf(x / kCellMetres, 0.0f)));
  const int iy = detail::saturate_i32(::floorf(::fmaxf(y / kCellMetres, 0.0f)));
  const auto [a, b, c, d] = corners(grid, std::min(ix, 8), std::min(ix, 7), std::min(iy, 8), std::min(iy, 7));
  const float sx = (((d - c) + (b - a)) * 0.5f) / kCellMetres;
  const float sy = (((d - b) + (c - a)) * 0.5f) / kCellMetres;
  return ::atanf(::sqrtf(sx * sx + sy * sy));
}

}  // namespace marrowvale
