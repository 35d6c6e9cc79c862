#pragma once

// The layers of a landblock picture, bottom to top. Each is a function of the canvas, the
// landblock's data and the transform; the picture is the layers drawn in this order.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include "marrowvale/draw/canvas.hpp"
#include "marrowvale/world/world.hpp"
#include "marrowvale/stravik/bake_mode.hpp"
#include "marrowvale/stravik/placement.hpp"

namespace marrowvale::draw {

// The ground of one landblock as the bake saw it: its vertex heights and the mode's height
// function, and the height range of the whole region, so that one colour means one height in
// every picture.
struct Ground {
  Landblock landblock;
  float lowest = 0;
  float highest = 0;

  // `landblock`'s heights, with `world`'s height range; pass a landblock you no longer need by
  // moving it, since only its heights are used.
  static Ground of(Landblock landblock, const World& world);
};

// The colour of ground at `height` rising by `dz_dx` and `dz_dy` metres per metre eastwards and
// northwards: by height between the region's `lowest` and `highest`, lit from the north-west by
// the slope. Every painter of ground colours it with this: landblock pictures and world.png
// exactly; map tiles with its parts below (hill_shade, height_ramp) in single precision, the
// ramp from HeightColourTable and the light from shaded_channel.
Rgb ground_colour(float height, double dz_dx, double dz_dy, float lowest, float highest);

// Paints the `size_px` × `size_px` square at (col0, row0) with the landblock's terrain: colour by
// height, lit from the north-west by the slope. Every pixel has its own height, so the ground is
// as smooth as the height function, not blocky. Used for the landblock picture and for a tile of
// world.png alike.
void paint_ground(Canvas& canvas, const Ground& ground, int col0, int row0, int size_px);

// Terrain, with faint lines on the 24 m cell boundaries.
void draw_terrain(Canvas& canvas, const Ground& ground, const MapTransform& t);

// The cells the placement rule treats as road: cell (cx, cy) is road when terrain word 8·cx + cy
// (a stride of 8 over the 9 × 9 words, as the rule reads them) has a road bit set.
void draw_roads(Canvas& canvas, const Landblock& landblock, const MapTransform& t);

// The building rectangles the rule tested candidates against.
void draw_buildings(Canvas& canvas, std::span<const FootprintBox> buildings, const MapTransform& t);


// No disc is smaller than this, so that nothing disappears.
inline constexpr double kMinDiscRadiusPx = 2.0;

// The disc's radius in pixels for a model reaching `reach_metres` at `scale`.
double disc_radius_px(double reach_metres, float scale, const MapTransform& t);

// One placement: a disc in its model's colour centred on (x, y), and a tick beyond the rim in the
// direction it faces (heading 2·atan2(qz, qw), counter-clockwise from east).
void draw_placement(Canvas& canvas, const SceneryPlacement& p, double radius_px, const MapTransform& t);
// How far from its position draw_placement can mark the picture with a disc of `radius_px`, in
// pixels: the disc, its outline and its tick. Grows with the radius.
double placement_reach_px(double radius_px);

struct Caption {
  std::uint16_t landblock = 0;
  BakeMode mode = BakeMode::AceCompat;
  std::uint64_t placements = 0;
};

// The band under the map: landblock id, mode, placement count, a scale bar and the legend.
inline constexpr int kCaptionBandPx = 44;
void draw_caption(Canvas& canvas, const Caption& caption, const MapTransform& t);

// Keeps the map layers inside the map square, off the caption band.
void clip_to_map(Canvas& canvas, const MapTransform& t);
void unclip(Canvas& canvas);

namespace detail {

// Light from the north-west, 45° above the horizon, in map axes (x east, y north, z up).
inline constexpr double kLightX = -0.5;
inline constexpr double kLightY = 0.5;
inline constexpr double kLightZ = 0.70710678118654752;

// Heights rise by hundreds over a cell of 24 m; lit as they are, every slope would be black or white.
inline constexpr double kRelief = 0.25;

}  // namespace detail

// 1 on flat ground, darker on slopes facing away from the light, brighter on slopes facing it.
// In double precision for ground_colour; in single precision for painters of many pixels.
template <class Real>
Real hill_shade(Real dz_dx, Real dz_dy) {
  dz_dx *= Real(detail::kRelief);
  dz_dy *= Real(detail::kRelief);
  const Real norm = std::sqrt(dz_dx * dz_dx + dz_dy * dz_dy + Real(1));
  const Real lit = (-dz_dx * Real(detail::kLightX) - dz_dy * Real(detail::kLightY) + Real(detail::kLightZ)) / norm;
  return std::clamp(lit / Real(detail::kLightZ), Real(0.55), Real(1.3));
}

// Where `height` lies between the region's `lowest` and `highest`, for height_colour.
template <class Real>
Real height_ramp(float height, float lowest, float highest) {
  const Real range = highest - lowest;
  return range > 0 ? (height - lowest) / range : Real(0);
}

}  // namespace marrowvale::draw
