#include "tile_picture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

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

// The tile's pixel centres and one pixel around them along one axis: for pixel p (−1 to 256) at
// index p + 1, its landblock (−1 off the world or outside the tile's span) and the landblock-local
// coordinate of its centre.
struct PixelAxis {
  static constexpr int kSize = kTilePx + 2;
  std::array<int, kSize> landblock;
  std::array<float, kSize> local;

  template <class ToWorld>
  PixelAxis(ToWorld to_world, int first, int last) {
    for (int p = -1; p <= kTilePx; ++p) {
      const auto i = static_cast<std::size_t>(p + 1);
      const double metres = to_world(p + 0.5);
      const int lb = landblock_of(metres);
      const bool on = metres >= 0 && metres <= kWorldSide && lb >= first && lb <= last;
      landblock[i] = on ? lb : -1;
      local[i] = on ? static_cast<float>(metres - kLandblockSide * lb) : 0.0f;
    }
  }
};

// Consecutive pixels of one landblock along an axis, those off the world or the span left out.
struct Run {
  int landblock;
  std::size_t first, count;
};

std::vector<Run> runs(const PixelAxis& axis) {
  std::vector<Run> out;
  for (std::size_t i = 0; i < axis.landblock.size(); ++i) {
    const int lb = axis.landblock[i];
    if (lb < 0) continue;
    if (!out.empty() && out.back().landblock == lb && out.back().first + out.back().count == i) {
      ++out.back().count;
    } else {
      out.push_back({lb, i, 1});
    }
  }
  return out;
}

// The heights of a tile's pixel centres and one pixel around them, NaN where no ground is drawn
// (no placement file, no terrain); each landblock's part read in one call.
class PixelHeights {
 public:
  static constexpr int kSide = PixelAxis::kSize;

  PixelHeights(const TileInputs& in, const PixelAxis& columns, const std::vector<Run>& column_runs, const PixelAxis& rows)
      : h_(kSide * kSide, kNoGround) {
    for (const Run& r : runs(rows)) {
      for (const Run& c : column_runs) {
        const LandblockSummary* s = drawn_ground(in, c.landblock, r.landblock);
        if (s == nullptr) continue;
        s->ground->ground_heights(std::span(columns.local).subspan(c.first, c.count),
                                  std::span(rows.local).subspan(r.first, r.count),
                                  std::span(h_).subspan(r.first * kSide + c.first), kSide);
      }
    }
    for (int r = -1; r <= kTilePx; ++r) {
      const float* p = row(r);
      full_[static_cast<std::size_t>(r + 1)] = std::none_of(p, p + kSide, [](float v) { return std::isnan(v); });
    }
  }

  // Row r (−1 to 256), pixels −1 to 256 at 0 to 257.
  const float* row(int r) const { return &h_[static_cast<std::size_t>((r + 1) * kSide)]; }
  // Whether row r has ground at every pixel.
  bool full_row(int r) const { return full_[static_cast<std::size_t>(r + 1)]; }

 private:
  std::vector<float> h_;
  std::array<bool, kSide> full_{};
};

// The slope between two neighbours' heights, or one of them and the centre's, `step` metres apart.
float slope(float before, float here, float after, float step) {
  if (!std::isnan(before) && !std::isnan(after)) return (after - before) / (2 * step);
  if (!std::isnan(after)) return (after - here) / step;
  if (!std::isnan(before)) return (here - before) / step;
  return 0;
}

// Ground by height and slope, or grey where there is no placement file; below kDetailZoom tinted
// by each landblock's planting density. The colours of stravik-map's ground to within two levels
// per channel, worked out in single precision a row at a time: a tile has 65,536 pixels, and the
// shading of one is a chain of divisions and a square root. Passes over a row: shade and place on
// the height ramp (slopes with no branch where the row and its neighbours all have ground, so
// that the compiler computes several pixels per instruction), the ramp's colours looked up, the
// planting tint per landblock, then the pixels.
void paint_ground(Canvas& canvas, const TileInputs& in) {
  static const draw::HeightColourTable kRamp;
  const TileTransform tr = TileTransform::of(in.tile);
  const auto step = static_cast<float>(1.0 / tr.scale);
  const PixelAxis columns([&tr](double c) { return tr.world_x(c); }, in.span.x_first, in.span.x_last);
  const PixelAxis rows([&tr](double r) { return tr.world_y(r); }, in.span.y_first, in.span.y_last);
  const std::vector<Run> column_runs = runs(columns);
  const PixelHeights h(in, columns, column_runs, rows);
  const bool density = in.tile.z < kDetailZoom;

  std::array<float, kTilePx> dz_dx;  // metres per metre eastwards
  std::array<float, kTilePx> dz_dy;  // and northwards
  std::array<int, kTilePx> place;    // on the height ramp
  std::array<float, kTilePx> shade;
  std::array<std::array<float, kTilePx>, 3> channels;  // red, green, blue of the ramp's colour
  std::array<float, kTilePx> tint;                     // how far towards the planting colour
  const float per_across = 1.0f / (2 * step);
  constexpr float kGrey[3] = {draw::kNoPlacementsColour.r, draw::kNoPlacementsColour.g, draw::kNoPlacementsColour.b};
  constexpr float kPlanted[3] = {draw::kDensityColour.r, draw::kDensityColour.g, draw::kDensityColour.b};
  canvas.begin_pixels();
  for (int r = 0; r < kTilePx; ++r) {
    const float* north = &h.row(r - 1)[1];
    const float* here = &h.row(r)[1];
    const float* south = &h.row(r + 1)[1];
    if (h.full_row(r - 1) && h.full_row(r) && h.full_row(r + 1)) {
      for (int c = 0; c < kTilePx; ++c) {
        const auto i = static_cast<std::size_t>(c);
        dz_dx[i] = (here[c + 1] - here[c - 1]) * per_across;
        dz_dy[i] = (north[c] - south[c]) * per_across;  // rows grow southwards
      }
    } else {
      for (int c = 0; c < kTilePx; ++c) {
        const auto i = static_cast<std::size_t>(c);
        dz_dx[i] = slope(here[c - 1], here[c], here[c + 1], step);
        dz_dy[i] = slope(south[c], here[c], north[c], step);
      }
    }
    for (int c = 0; c < kTilePx; ++c) {
      const auto i = static_cast<std::size_t>(c);
      place[i] = kRamp.place(draw::height_ramp<float>(here[c], in.lowest, in.highest));
      shade[i] = draw::hill_shade(dz_dx[i], dz_dy[i]);
    }
    for (std::size_t i = 0; i < kTilePx; ++i) {
      channels[0][i] = kRamp.red(place[i]);
      channels[1][i] = kRamp.green(place[i]);
      channels[2][i] = kRamp.blue(place[i]);
    }
    tint.fill(0.0f);
    const int lby = rows.landblock[static_cast<std::size_t>(r + 1)];
    for (const Run& run : column_runs) {
      if (!density || lby < 0) break;
      const LandblockSummary* s = in.at(run.landblock, lby);
      if (s->damage || s->placements == 0) continue;
      // Axis index i is pixel i − 1; the border pixels are not painted.
      const auto first = std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(run.first) - 1, 0);
      const auto last = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(run.first + run.count) - 1, kTilePx);
      std::fill(tint.begin() + first, tint.begin() + last, static_cast<float>(draw::density_tint(s->placements, kDensityFullCount)));
    }
    std::uint32_t* out = canvas.row_pixels(r);
    for (int c = 0; c < kTilePx; ++c) {
      const auto i = static_cast<std::size_t>(c);
      const bool ground = here[c] == here[c];  // NaN where no ground is drawn
      std::int32_t pixel = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        const float lit = draw::shaded_channel(channels[k][i], shade[i]);
        const float v = lit + (kPlanted[k] - lit) * tint[i];
        const float clamped = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
        pixel |= static_cast<std::int32_t>((ground ? clamped : kGrey[k]) + 0.5f) << (16 - 8 * k);
      }
      out[i] = 0xFF000000u | static_cast<std::uint32_t>(pixel);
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

LandblockSpan disc_landblocks(const TileId& tile, double max_reach_metres) {
  const WorldRect r = world_rect(tile);
  const double scale = px_per_metre(tile.z);
  const double margin =
      draw::placement_reach_px(std::max(draw::kMinDiscRadiusPx, max_reach_metres * scale)) / scale;
  const auto first = [&](double lo) {
    return std::clamp(static_cast<int>(std::floor((lo - margin) / kLandblockSide)), 0, kWorldLandblocks - 1);
  };
  const auto last = [&](double hi) {
    return std::clamp(static_cast<int>(std::ceil((hi + margin) / kLandblockSide)) - 1, 0, kWorldLandblocks - 1);
  };
  return {first(r.west), last(r.east), first(r.south), last(r.north)};
}

Result<std::string> draw_tile(const TileInputs& in) {
  auto canvas = Canvas::create(kTilePx, kTilePx);
  if (!canvas) return std::unexpected(std::move(canvas).error());
  paint_ground(*canvas, in);
  if (in.tile.z >= kDetailZoom) draw_details(*canvas, in);
  hatch_damaged(*canvas, in);
  std::string png = encode_png(cairo_get_target(canvas->cr()));
  if (png.empty()) return std::unexpected(Error(ErrorKind::Io, "cannot encode the tile as PNG"));
  return png;
}

}  // namespace marrowvale::view
