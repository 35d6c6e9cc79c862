#pragma once

// world.png: every landblock position as one small square tile, north up. Layers, bottom to top:
// a neutral colour for landblocks the bake has no placement file for, the terrain of those it
// has, and over it how densely each is planted.

#include <cstdint>
#include <optional>
#include <vector>

#include "marrowvale/draw/canvas.hpp"
#include "marrowvale/draw/layers.hpp"

namespace marrowvale::draw {

// Placements per landblock position; nothing where there is no placement file.
class PlantingCounts {
 public:
  PlantingCounts() : counts_(65536) {}
  void set(std::uint16_t landblock, std::uint64_t count) { counts_[landblock] = count; }
  const std::optional<std::uint64_t>& at(std::uint16_t landblock) const { return counts_[landblock]; }
  std::uint64_t busiest() const;

 private:
  std::vector<std::optional<std::uint64_t>> counts_;
};

// Fills the whole world with the colour of landblocks without a placement file.
void draw_world_background(Canvas& canvas);

// The terrain of one landblock in its tile.
void draw_world_tile_ground(Canvas& canvas, const Ground& ground, const WorldTransform& t);

// How far a landblock planted `count` times is moved towards kDensityColour when `busiest` gets
// the strongest tint; never so far that the terrain stops showing through.
double density_tint(std::uint64_t count, std::uint64_t busiest);

// Tints each tile with a placement file towards the planting colour in proportion to its count
// relative to the busiest landblock; tiles without a file keep their neutral colour.
void draw_world_density(Canvas& canvas, const PlantingCounts& counts, const WorldTransform& t);

}  // namespace marrowvale::draw
