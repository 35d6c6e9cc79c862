#pragma once

// The one tile scheme of the viewer, so that links and tests can rely on it. The world is the
// square of 255 × 255 landblocks, W = 48,960 m a side; landblock-local (x, y) of landblock
// (lbx, lby) is the world point X = 192·lbx + x, Y = 192·lby + y. At zoom z the world is
// 256·2^z pixels a side, north up: world point (X, Y) is at column X·s, row (W − Y)·s with
// s = 256·2^z / W pixels per metre, and tile (z, x, y) is the 256 × 256 square whose top-left
// pixel is column 256·x, row 256·y.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "marrowvale/world/world.hpp"

namespace marrowvale::view {

inline constexpr int kMaxZoom = 12;
inline constexpr int kTilePx = 256;
inline constexpr int kWorldLandblocks = kWorldLandblocksPerSide;
inline constexpr double kLandblockSide = kLandblockMetres;
inline constexpr double kWorldSide = kWorldLandblocks * kLandblockSide;  // 48,960 m
// From this zoom on a tile shows single objects (discs, roads, buildings); below it, how densely
// each landblock is planted.
inline constexpr int kDetailZoom = 9;

struct TileId {
  int z = 0;
  int x = 0;
  int y = 0;
  friend bool operator==(const TileId&, const TileId&) = default;
};

inline double px_per_metre(int z) { return kTilePx * std::ldexp(1.0, z) / kWorldSide; }

// Metres of the world to pixels of one tile.
struct TileTransform {
  double scale = 0;  // pixels per metre
  double col0 = 0;   // the tile's top-left pixel in the whole world's picture
  double row0 = 0;

  static TileTransform of(const TileId& t) {
    return {px_per_metre(t.z), static_cast<double>(kTilePx) * t.x, static_cast<double>(kTilePx) * t.y};
  }
  double col(double world_x) const { return world_x * scale - col0; }
  double row(double world_y) const { return (kWorldSide - world_y) * scale - row0; }
  double world_x(double col) const { return (col + col0) / scale; }
  double world_y(double row) const { return kWorldSide - (row + row0) / scale; }
};

// A rectangle of the world in metres, west to east and south to north.
struct WorldRect {
  double west = 0;
  double south = 0;
  double east = 0;
  double north = 0;
};

inline WorldRect world_rect(const TileId& t) {
  const TileTransform tr = TileTransform::of(t);
  return {tr.world_x(0), tr.world_y(kTilePx), tr.world_x(kTilePx), tr.world_y(0)};
}

// The landblocks a tile touches with some of its area: x and y from first to last, inclusive.
struct LandblockSpan {
  int x_first = 0;
  int x_last = 0;
  int y_first = 0;
  int y_last = 0;

  int count() const { return (x_last - x_first + 1) * (y_last - y_first + 1); }
};

inline LandblockSpan landblocks_under(const TileId& t) {
  const WorldRect r = world_rect(t);
  const auto first = [](double lo) { return std::clamp(static_cast<int>(std::floor(lo / kLandblockSide)), 0, kWorldLandblocks - 1); };
  const auto last = [](double hi) { return std::clamp(static_cast<int>(std::ceil(hi / kLandblockSide)) - 1, 0, kWorldLandblocks - 1); };
  return {first(r.west), last(r.east), first(r.south), last(r.north)};
}

inline std::uint16_t landblock_id(int lbx, int lby) { return static_cast<std::uint16_t>(lbx << 8 | lby); }

}  // namespace marrowvale::view
