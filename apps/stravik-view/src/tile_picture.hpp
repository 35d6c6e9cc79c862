#pragma once

// One map tile drawn in layers, as stravik-map draws a landblock picture and the world: ground
// coloured by height with hill shading everywhere; from kDetailZoom on the road cells, building
// boxes and a disc per placement; below it a tint by planting density. Landblocks without a
// placement file are neutral grey, a damaged placement file is hatched in red. A pure function of
// what it is given, so the same inputs give the same PNG bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "marrowvale/world/world.hpp"
#include "tiles.hpp"

namespace marrowvale::view {

// What a tile needs of one landblock at every zoom.
struct LandblockSummary {
  std::uint16_t id = 0;
  bool has_file = false;                // the bake has a placement file for it
  std::optional<Landblock> ground;      // nothing when the archives hold no terrain for it
  std::optional<std::string> damage;    // why its placement file cannot be read, if it cannot
  std::uint64_t placements = 0;         // lines of its placement file

  std::size_t bytes() const;
};

// Its placements, for tiles at kDetailZoom and deeper.
struct LandblockDetail {
  std::vector<SceneryPlacement> placements;
  std::vector<double> reach_m;  // each placement's model reach at scale 1, in metres

  std::size_t bytes() const;
};

// How many placements give a landblock the strongest planting tint below kDetailZoom. A fixed
// count, not the busiest landblock of the bake, so that a tile does not depend on which others
// have been drawn.
inline constexpr std::uint64_t kDensityFullCount = 192;

struct TileInputs {
  TileId tile;
  float lowest = 0;   // the region's height range
  float highest = 0;
  // Every landblock of landblocks_under(tile), x outer, y inner.
  LandblockSpan span;
  std::vector<std::shared_ptr<const LandblockSummary>> summaries;
  // From kDetailZoom: the landblocks whose discs may reach into the tile (disc_landblocks) that have
  // ground and a readable placement file, with their placements.
  std::vector<std::pair<std::shared_ptr<const LandblockSummary>, std::shared_ptr<const LandblockDetail>>> details;

  const LandblockSummary* at(int lbx, int lby) const {
    return summaries[static_cast<std::size_t>((lbx - span.x_first) * (span.y_last - span.y_first + 1) + (lby - span.y_first))]
        .get();
  }
};

// The landblocks whose placements a tile at kDetailZoom or deeper draws: those under it and those
// near enough for a placement's disc and tick to reach into it, given the farthest any model
// reaches at its scale (World::max_reach).
LandblockSpan disc_landblocks(const TileId& tile, double max_reach_metres);

// The tile as PNG bytes.
Result<std::string> draw_tile(const TileInputs& in);

}  // namespace marrowvale::view
