#pragma once

// Terrain height and slope inside one landblock, in single precision and in the exact operation
// order of the game's own terrain code. Pure functions: no allocation, no failure.

#include <array>
#include <cstdint>
#include <span>

#include "marrowvale/dat/landblock.hpp"
#include "marrowvale/dat/region.hpp"

namespace marrowvale {

// 81 heights in vertex order, entry 9*vx + vy.
using HeightGrid = std::array<float, 81>;

// Whether the landblock's cell (cx, cy), 0..7 each, is cut along the diagonal from its north-west
// corner (x0, y1) to its south-east corner (x1, y0); otherwise from (x0, y0) to (x1, y1).
bool cell_cut_from_north_west(std::uint32_t landblock_id, int cx, int cy);

HeightGrid vertex_heights(const Region& region, const CellLandblock& landblock);
// `landblock_id` is the 16-bit landblock id (only its low 16 bits are used).
float triangle_plane_height_from_grid(const HeightGrid& grid, std::uint32_t landblock_id, float x, float y);
float bilinear_height_from_grid(const HeightGrid& grid, float x, float y);
// The same heights at every (xs[i], ys[j]) into out[j·out_stride + i], bit for bit, for drawing
// pictures: each cell's triangles are worked out once per call instead of once per point.
void triangle_plane_heights_on_grid(const HeightGrid& grid, std::uint32_t landblock_id, std::span<const float> xs,
                                    std::span<const float> ys, std::span<float> out, std::size_t out_stride);
void bilinear_heights_on_grid(const HeightGrid& grid, std::span<const float> xs, std::span<const float> ys,
                              std::span<float> out, std::size_t out_stride);
float slope_at(const HeightGrid& grid, float x, float y);

}  // namespace marrowvale
