/*
 * Paints the world map in layers on a Cairo canvas: a flat background, the ground of single
 * landblocks as tiles, then a tint that grows with the number of plantings. A WorldTransform gives
 * each tile's first pixel and its size. The tint is mixed into the pixels already there, so the
 * ground has to be painted before it.
 */
#include "marrowvale/draw/world_picture.hpp"

#include <algorithm>
#include <cmath>

namespace marrowvale::draw {

// Unset counts are skipped, so the result is 0 when no landblock has one, and draw_world_density
// then tints nothing.
std::uint64_t PlantingCounts::busiest() const {
  std::uint64_t most = 0;
  for (const auto& c : counts_) {
    if (c) most = std::max(most, *c);
  }
  return most;
}

void draw_world_background(Canvas& canvas) {
  set_colour(canvas.cr(), kNoPlacementsColour);
  cairo_paint(canvas.cr());
}

void draw_world_tile_ground(Canvas& canvas, const Ground& ground, const WorldTransform& t) {
  const PixelPoint origin = t.tile_origin(ground.landblock.id);
  paint_ground(canvas, ground, static_cast<int>(origin.col), static_cast<int>(origin.row), t.tile_px);
}

// The busiest landblock is tinted this far, so that the terrain still shows through everywhere.
constexpr double kMostTint = 0.55;

// With 50 plantings where the busiest landblock has 200, the tint is 0.55 * 50 / 200 = 0.1375. The
// minimum holds a count above busiest at kMostTint.
double density_tint(std::uint64_t count, std::uint64_t busiest) {
  if (busiest == 0) return 0;
  return std::min(kMostTint, kMostTint * static_cast<double>(count) / static_cast<double>(busiest));
}

void draw_world_density(Canvas& canvas, const PlantingCounts& counts, const WorldTransform& t) {
  const std::uint64_t busiest = counts.busiest();
  canvas.begin_pixels();
  for (unsigned x = 0; x < WorldTransform::kTiles; ++x) {
    for (unsigned y = 0; y < WorldTransform::kTiles; ++y) {
      const auto lb = static_cast<std::uint16_t>((x << 8) | y);
      const auto& count = counts.at(lb);
      if (!count || *count == 0 || busiest == 0) continue;
      const double amount = density_tint(*count, busiest);
      const PixelPoint origin = t.tile_origin(lb);
      for (int r = 0; r < t.tile_px; ++r) {
        for (int c = 0; c < t.tile_px; ++c) {
          const int col = static_cast<int>(origin.col) + c;
          const int row = static_cast<int>(origin.row) + r;
          canvas.put(col, row, mix(canvas.at(col, row), kDensityColour, amount));
        }
      }
    }
  }
  canvas.end_pixels();
}

}  // namespace marrowvale::draw
