#include "tile_picture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "marrowvale/draw/canvas.hpp"
#include "marrowvale/draw/layers.hpp"
#include "marrowvale/draw/palette.hpp"
#include "marrowvale/draw/world_picture.hpp"
#include "png.hpp"

namespace marrowvale::view {

namespace {

using draw::Canvas;
using draw::MapTransform;
using draw::Rgb;

constexpr float kNoGround = std::numeric_limits<float>::quiet_NaN();

// The landblock's square on the tile, at the tile's scale.
MapTransform landblock_transform(const TileId& t, int lbx, int lby) {
  const TileTransform tr = TileTransform::of(t);
  return {tr.scale, tr.col(kLandblockSide * lbx), tr.row(kLandblockSide * (lby + 1))};
}

int landblock_of(double metres) {
  return std::clamp(static_cast<int>(std::floor(metres / kLandblockSide)), 0, kWorldLandblocks - 1);
}

const LandblockSummary* drawn_ground(const TileInputs& in, int lbx, int lby) {
  const LandblockSummary* s = in.at(lbx, lby);
  return s->has_file && s->ground ? s : nullptr;
}

// The height at every pixel centre of the tile and one pixel around it; NaN where the ground is
// not drawn (no placement file, no terrain).
std::vector<float> pixel_heights(const TileInputs& in) {
  const TileTransform tr = TileTransform::of(in.tile);
  constexpr int kSide = kTilePx + 2;
  std::vector<float> heights(static_cast<std::size_t>(kSide) * kSide, kNoGround);
  for (int r = -1; r <= kTilePx; ++r) {
    const double y = tr.world_y(r + 0.5);
    if (y < 0 || y > kWorldSide) continue;
    const int lby = landblock_of(y);
    if (lby < in.span.y_first || lby > in.span.y_last) continue;
    for (int c = -1; c <= kTilePx; ++c) {
      const double x = tr.world_x(c + 0.5);
      if (x < 0 || x > kWorldSide) continue;
      const int lbx = landblock_of(x);
      if (lbx < in.span.x_first || lbx > in.span.x_last) continue;
      if (const LandblockSummary* s = drawn_ground(in, lbx, lby)) {
        heights[static_cast<std::size_t>((r + 1) * kSide + c + 1)] =
            s->ground->ground_height(static_cast<float>(x - kLandblockSide * lbx), static_cast<float>(y - kLandblockSide * lby));
      }
    }
  }
  return heights;
}

// The slope between two neighbours' heights, or one of them and the centre's, `step` metres apart.
double slope(float before, float here, float after, double step) {
  if (!std::isnan(before) && !std::isnan(after)) return (after - before) / (2 * step);
  if (!std::isnan(after)) return (after - here) / step;
  if (!std::isnan(before)) return (here - before) / step;
  return 0;
}

// Ground by height and slope, or grey where there is no placement file; below kDetailZoom tinted
// by each landblock's planting density.
void paint_ground(Canvas& canvas, const TileInputs& in) {
  const TileTransform tr = TileTransform::of(in.tile);
  const double step = 1.0 / tr.scale;
  const std::vector<float> h = pixel_heights(in);
  constexpr int kSide = kTilePx + 2;
  const auto at = [&h](int c, int r) { return h[static_cast<std::size_t>((r + 1) * kSide + c + 1)]; };
  const bool density = in.tile.z < kDetailZoom;
  canvas.begin_pixels();
  for (int r = 0; r < kTilePx; ++r) {
    const int lby = landblock_of(tr.world_y(r + 0.5));
    for (int c = 0; c < kTilePx; ++c) {
      const float here = at(c, r);
      if (std::isnan(here)) {
        canvas.put(c, r, draw::kNoPlacementsColour);
        continue;
      }
      const double dz_dx = slope(at(c - 1, r), here, at(c + 1, r), step);
      const double dz_dy = slope(at(c, r + 1), here, at(c, r - 1), step);  // rows grow southwards
      Rgb colour = draw::ground_colour(here, dz_dx, dz_dy, in.lowest, in.highest);
      if (density) {
        const LandblockSummary* s = in.at(landblock_of(tr.world_x(c + 0.5)), lby);
        if (!s->damage && s->placements > 0) {
          colour = draw::mix(colour, draw::kDensityColour, draw::density_tint(s->placements, kDensityFullCount));
        }
      }
      canvas.put(c, r, colour);
    }
  }
  canvas.end_pixels();
}

void draw_details(Canvas& canvas, const TileInputs& in) {
  for (const auto& [summary, detail] : in.details) {
    draw::draw_roads(canvas, *summary->ground, landblock_transform(in.tile, summary->id >> 8, summary->id & 0xFF));
  }
  for (const auto& [summary, detail] : in.details) {
    draw::draw_buildings(canvas, summary->ground->buildings, landblock_transform(in.tile, summary->id >> 8, summary->id & 0xFF));
  }
  for (const auto& [summary, detail] : in.details) {
    const MapTransform t = landblock_transform(in.tile, summary->id >> 8, summary->id & 0xFF);
    for (std::size_t i = 0; i < detail->placements.size(); ++i) {
      const SceneryPlacement& p = detail->placements[i];
      draw::draw_placement(canvas, p, draw::disc_radius_px(detail->reach_m[i], p.scale, t), t);
    }
  }
}

// Red diagonal lines over each landblock whose placement file is damaged; a landblock too small
// for lines is tinted instead.
void hatch_damaged(Canvas& canvas, const TileInputs& in) {
  cairo_t* cr = canvas.cr();
  for (int lbx = in.span.x_first; lbx <= in.span.x_last; ++lbx) {
    for (int lby = in.span.y_first; lby <= in.span.y_last; ++lby) {
      if (!in.at(lbx, lby)->damage) continue;
      const MapTransform t = landblock_transform(in.tile, lbx, lby);
      const double side = t.pixels(kLandblockSide);
      cairo_save(cr);
      cairo_rectangle(cr, t.col0, t.row0, side, side);
      cairo_clip(cr);
      if (side < 12) {
        draw::set_colour(cr, draw::kDamagedColour, 0.7);
        cairo_paint(cr);
      } else {
        constexpr double kSpacing = 8;
        for (double d = -side; d < side; d += kSpacing) {
          cairo_move_to(cr, t.col0 + d, t.row0 + side);
          cairo_line_to(cr, t.col0 + d + side, t.row0);
        }
        draw::set_colour(cr, draw::kDamagedColour);
        cairo_set_line_width(cr, 2.0);
        cairo_stroke(cr);
      }
      cairo_restore(cr);
    }
  }
}

}  // namespace

std::size_t LandblockSummary::bytes() const {
  return sizeof(*this) + (ground ? ground->buildings.size() * sizeof(FootprintBox) : 0) + (damage ? damage->size() : 0);
}

std::size_t LandblockDetail::bytes() const {
  return sizeof(*this) + placements.size() * sizeof(SceneryPlacement) + reach_m.size() * sizeof(double);
}

LandblockSpan disc_landblocks(const TileId& tile) {
  const WorldRect r = world_rect(tile);
  const auto first = [](double lo) {
    return std::clamp(static_cast<int>(std::floor((lo - kDiscMarginMetres) / kLandblockSide)), 0, kWorldLandblocks - 1);
  };
  const auto last = [](double hi) {
    return std::clamp(static_cast<int>(std::ceil((hi + kDiscMarginMetres) / kLandblockSide)) - 1, 0, kWorldLandblocks - 1);
  };
  return {first(r.west), last(r.east), first(r.south), last(r.north)};
}

Result<std::string> draw_tile(const TileInputs& in) {
  auto canvas = Canvas::create(kTilePx, kTilePx);
  if (!canvas) return std::unexpected(std::move(canvas).error());
  paint_ground(*canvas, in);
  if (in.tile.z >= kDetailZoom) draw_details(*canvas, in);
  hatch_damaged(*canvas, in);
  return encode_png(cairo_get_target(canvas->cr()));
}

}  // namespace marrowvale::view
