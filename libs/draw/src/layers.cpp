/*
 * Draws a landblock's layers onto a canvas: the ground as directly set pixels, the rest as cairo
 * paths on top. draw_terrain() goes through paint_ground(), which derives slopes from neighbouring
 * heights and has ground_colour() turn height and slope into a colour. The drawing functions share
 * the canvas's cairo context, and each sets the colours and line widths it needs, so none relies
 * on what the previous one left. clip_to_map() and unclip() must be called as a pair, with the
 * caption drawn outside them.
 */
#include "marrowvale/draw/layers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace marrowvale::draw {

Ground Ground::of(Landblock landblock, const World& world) {
  return Ground{std::move(landblock), world.lowest_height(), world.highest_height()};
}

// Flat ground keeps its ramp colour, as its shade is 1. Ground rising 1 metre per metre eastwards
// faces the light: relief makes that 0.25, and hill_shade gives about 1.14, so it brightens.
Rgb ground_colour(float height, double dz_dx, double dz_dy, float lowest, float highest) {
  return shaded(height_colour(height_ramp<double>(height, lowest, highest)), hill_shade(dz_dx, dz_dy));
}

void paint_ground(Canvas& canvas, const Ground& ground, int col0, int row0, int size_px) {
  const double metres_per_px = kLandblockMetres / size_px;
  // Heights at pixel centres, three rows at a time for the slope. Centres never fall on a cell
  // boundary at a whole number of pixels per metre, where the triangle heights of two cells meet
  // and need not agree.
  const auto n = static_cast<std::size_t>(size_px);
  std::vector<float> xs(n);
  for (int c = 0; c < size_px; ++c) xs[static_cast<std::size_t>(c)] = static_cast<float>((c + 0.5) * metres_per_px);
  const auto centre_row = [&](int r, std::vector<float>& out) {
    // Rows count down from the north edge while y grows northwards: at 4 pixels per metre, row 0
    // has its centre at y = 191.875.
    const auto y = static_cast<float>(kLandblockMetres - (r + 0.5) * metres_per_px);
    ground.landblock.ground_heights(xs, std::span(&y, 1), out, n);
  };
  // A sliding window of three rows, so each row's heights are computed once.
  std::vector<float> north(n), here(n), south(n);
  centre_row(0, here);
  if (size_px > 1) centre_row(1, south);
  canvas.begin_pixels();
  for (int r = 0; r < size_px; ++r) {
    // One-sided differences at the picture's edges.
    const std::vector<float>& up = r > 0 ? north : here;
    const std::vector<float>& down = r + 1 < size_px ? south : here;
    // The number of rows between `up` and `down`: 2 inside, 1 at the top or bottom edge, and 0 in
    // a one-pixel square, where the slope is taken as 0 to avoid dividing by zero.
    const double dy = (r > 0 ? 1 : 0) + (r + 1 < size_px ? 1 : 0);
    for (int c = 0; c < size_px; ++c) {
      const auto i = static_cast<std::size_t>(c);
      const std::size_t west = c > 0 ? i - 1 : i;
      const std::size_t east = c + 1 < size_px ? i + 1 : i;
      const double dx = static_cast<double>(east - west);
      const double dz_dx = dx > 0 ? (here[east] - here[west]) / (dx * metres_per_px) : 0.0;
      const double dz_dy = dy > 0 ? (up[i] - down[i]) / (dy * metres_per_px) : 0.0;
      // put() does no clipping, so the whole square must lie inside the canvas.
      canvas.put(col0 + c, row0 + r, ground_colour(here[i], dz_dx, dz_dy, ground.lowest, ground.highest));
    }
    // The two swaps move the window down a row: `here` becomes `north`, `south` becomes `here`,
    // and the old `north` buffer is reused for the next row. On the last rows `south` is stale,
    // but `down` then refers to `here`.
    std::swap(north, here);
    std::swap(here, south);
    if (r + 2 < size_px) centre_row(r + 2, south);
  }
  canvas.end_pixels();
}

void draw_terrain(Canvas& canvas, const Ground& ground, const MapTransform& t) {
  // The ground goes to (0, 0) whatever the transform's origin, so this layer needs col0 and row0
  // to be 0 to line up with the others.
  paint_ground(canvas, ground, 0, 0, t.map_px());
  cairo_t* cr = canvas.cr();
  cairo_save(cr);
  set_colour(cr, kOutlineColour, 0.18);
  cairo_set_line_width(cr, 1.0);
  for (int k = 1; k < 8; ++k) {
    // One diagonal point gives both lines: at 4 pixels per metre, k = 1 yields column 96 and row
    // 672. Adding 0.5 centres a line one pixel wide on a pixel, so it does not blur over two.
    const PixelPoint p = t.world_to_pixel(24.0 * k, 24.0 * k);
    const double col = std::floor(p.col) + 0.5;
    const double row = std::floor(p.row) + 0.5;
    cairo_move_to(cr, col, 0);
    cairo_line_to(cr, col, t.map_px());
    cairo_move_to(cr, 0, row);
    cairo_line_to(cr, t.map_px(), row);
  }
  // Stroking all lines as one path keeps the crossings from being tinted twice.
  cairo_stroke(cr);
  cairo_restore(cr);
}


void draw_roads(Canvas& canvas, const Landblock& landblock, const MapTransform& t) {
  cairo_t* cr = canvas.cr();
  set_colour(cr, kRoadColour);
  for (unsigned cx = 0; cx < 8; ++cx) {
    for (unsigned cy = 0; cy < 8; ++cy) {
      if (!landblock.is_road(cx, cy)) continue;
      // The rectangle starts at its top left corner, which is the cell's northern edge, hence cy +
      // 1.
      const PixelPoint nw = t.world_to_pixel(24.0 * cx, 24.0 * (cy + 1));
      cairo_rectangle(cr, nw.col, nw.row, t.pixels(24.0), t.pixels(24.0));
    }
  }
  cairo_fill(cr);
}

void draw_buildings(Canvas& canvas, std::span<const FootprintBox> buildings, const MapTransform& t) {
  cairo_t* cr = canvas.cr();
  for (const FootprintBox& b : buildings) {
    // A box with a NaN or infinite side has no rectangle to draw.
    if (!std::isfinite(b.min_x) || !std::isfinite(b.min_y) || !std::isfinite(b.max_x) || !std::isfinite(b.max_y)) continue;
    const PixelPoint nw = t.world_to_pixel(b.min_x, b.max_y);
    cairo_rectangle(cr, nw.col, nw.row, t.pixels(b.max_x - b.min_x), t.pixels(b.max_y - b.min_y));
  }
  // All boxes are filled as one path, so overlapping ones do not add up to a darker tint, and the
  // ground still shows through.
  set_colour(cr, kBuildingColour, 0.55);
  cairo_fill_preserve(cr);
  set_colour(cr, kBuildingEdgeColour);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
}


double disc_radius_px(double reach_metres, float scale, const MapTransform& t) {
  // The sign of the scale is ignored. At 4 pixels per metre, a reach of 3 m at scale 0.5 gives 6
  // pixels, while 0.2 m at scale 1 gives 0.8 and is raised to the minimum of 2.
  const double r = t.pixels(reach_metres * std::fabs(static_cast<double>(scale)));
  // A disc larger than the landblock says nothing more than one that covers it.
  return std::isfinite(r) ? std::clamp(r, kMinDiscRadiusPx, static_cast<double>(t.map_px())) : kMinDiscRadiusPx;
}

namespace {

// At least 3 pixels, so that small discs still show a heading; from a radius of 5 the tick grows
// with the disc.
double tick_px(double radius_px) { return std::max(3.0, radius_px * 0.6); }

}  // namespace

// The last 2 pixels leave room for the width of the strokes. A radius of 10 gives 10 + 6 + 2 = 18.
double placement_reach_px(double radius_px) { return radius_px + tick_px(radius_px) + 2.0; }

void draw_placement(Canvas& canvas, const SceneryPlacement& p, double radius_px, const MapTransform& t) {
  cairo_t* cr = canvas.cr();
  const PixelPoint c = t.world_to_pixel(p.x, p.y);
  const double tick = tick_px(radius_px);
  // A map tile holds a few of the hundreds of placements it is given; cairo would clip the rest
  // only after building their paths.
  const double reach = placement_reach_px(radius_px);
  if (c.col + reach < 0 || c.row + reach < 0 || c.col - reach > canvas.width() || c.row - reach > canvas.height()) return;
  // Without a new sub-path, cairo_arc would draw a line from any current point to the start of the
  // disc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, c.col, c.row, radius_px, 0, 2 * M_PI);
  set_colour(cr, object_colour(p.obj_id));
  cairo_fill_preserve(cr);
  set_colour(cr, kOutlineColour, 0.75);
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
  // Up the picture is north, so a heading counter-clockwise from east turns the row the other way.
  const double h = 2.0 * std::atan2(static_cast<double>(p.qz), static_cast<double>(p.qw));
  const double dx = std::cos(h);
  const double dy = -std::sin(h);
  cairo_move_to(cr, c.col + dx * radius_px, c.row + dy * radius_px);
  cairo_line_to(cr, c.col + dx * (radius_px + tick), c.row + dy * (radius_px + tick));
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
}

namespace {

// The longest round length that takes at most a third of the map's width.
double scale_bar_metres(const MapTransform& t) {
  constexpr std::array<double, 7> kLengths{96, 48, 24, 10, 5, 2, 1};
  for (double m : kLengths) {
    // The lengths run from longest to shortest, so the first that fits wins: at 4 pixels per metre
    // a third of the map is 256 pixels, so 96 m (384) fails and 48 m (192) is taken.
    if (t.pixels(m) <= t.map_px() / 3.0) return m;
  }
  return 1;
}

void text_at(cairo_t* cr, double x, double baseline, const std::string& text) {
  cairo_move_to(cr, x, baseline);
  cairo_show_text(cr, text.c_str());
}

}  // namespace

void draw_caption(Canvas& canvas, const Caption& caption, const MapTransform& t) {
  cairo_t* cr = canvas.cr();
  // The band begins right under the map square, so the canvas must be kCaptionBandPx taller than
  // the map to show all of it.
  const double top = t.map_px();
  const double width = canvas.width();
  set_colour(cr, kCaptionBackground);
  cairo_rectangle(cr, 0, top, width, kCaptionBandPx);
  cairo_fill(cr);

  const double font = width >= 384 ? 13.0 : 9.0;
  const double margin = 6.0;
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, font);
  set_colour(cr, kCaptionText);
  text_at(cr, margin, top + 4 + font,
          fmt::format("0x{:04X}   {}   {} placement{}", caption.landblock, to_string(caption.mode), caption.placements,
                      caption.placements == 1 ? "" : "s"));

  // Scale bar, then the legend to its right.
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  const double bar_metres = scale_bar_metres(t);
  const double bar_px = t.pixels(bar_metres);
  const double bar_y = top + kCaptionBandPx - 12.5;
  cairo_set_line_width(cr, 2.0);
  cairo_move_to(cr, margin, bar_y - 4);
  cairo_line_to(cr, margin, bar_y);
  cairo_line_to(cr, margin + bar_px, bar_y);
  cairo_line_to(cr, margin + bar_px, bar_y - 4);
  cairo_stroke(cr);
  double x = margin + bar_px + 5;
  text_at(cr, x, bar_y + 3, fmt::format("{} m", bar_metres));
  // Narrow pictures have no room for the legend and end with the scale bar.
  if (width < 384) return;
  x += 6 * font;
  const auto swatch = [&](Rgb fill, double alpha, const char* label) {
    set_colour(cr, fill, alpha);
    cairo_rectangle(cr, x, bar_y - font + 3, font, font);
    cairo_fill(cr);
    set_colour(cr, kCaptionText);
    text_at(cr, x + font + 4, bar_y + 3, label);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, label, &ext);
    // `x` is captured by reference, so each swatch moves the next one along by its own measured
    // label width.
    x += font + 4 + ext.x_advance + 2 * font;
  };
  swatch(kRoadColour, 1.0, "road");
  swatch(kBuildingColour, 0.55, "building");
  set_colour(cr, kCaptionText);
  text_at(cr, x, bar_y + 3, "disc: model footprint, tick: heading; north up");
}

void clip_to_map(Canvas& canvas, const MapTransform& t) {
  // The saved state is what unclip() restores; a restore without a matching save puts the cairo
  // context into an error state.
  cairo_save(canvas.cr());
  cairo_rectangle(canvas.cr(), 0, 0, t.map_px(), t.map_px());
  cairo_clip(canvas.cr());
}

void unclip(Canvas& canvas) { cairo_restore(canvas.cr()); }

}  // namespace marrowvale::draw
