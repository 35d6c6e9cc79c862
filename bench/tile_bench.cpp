// One map tile of the viewer drawn from landblocks already in memory, as a server that has read
// them draws a tile it has not drawn before: below the detail zoom (many landblocks, planting
// tint), at the zoom where one landblock fills the tile, and deep at the detail zooms (roads,
// buildings, discs); in both modes, whose height functions differ. And the PNG encoding alone.

#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "png.hpp"
#include "tile_picture.hpp"

namespace marrowvale::view {
namespace {

// Rolling ground, a few hundred metres of relief, some roads and buildings, and about as many
// placements as the full synthetic world's landblocks hold.
std::shared_ptr<const LandblockSummary> summary(int lbx, int lby, BakeMode mode) {
  auto s = std::make_shared<LandblockSummary>();
  s->id = landblock_id(lbx, lby);
  s->has_file = true;
  s->placements = 107;
  Landblock lb;
  lb.id = s->id;
  lb.mode = mode;
  for (int vx = 0; vx < 9; ++vx) {
    for (int vy = 0; vy < 9; ++vy) {
      const double x = 192.0 * lbx + 24.0 * vx;
      const double y = 192.0 * lby + 24.0 * vy;
      lb.heights[static_cast<std::size_t>(9 * vx + vy)] =
          static_cast<float>(200.0 + 120.0 * std::sin(x / 900.0) * std::cos(y / 700.0) + 15.0 * std::sin(x / 53.0 + y / 37.0));
      lb.terrain_words[static_cast<std::size_t>(9 * vx + vy)] = (vx == 3) ? 1 : 0;
    }
  }
  lb.buildings = {{40, 40, 58, 52}, {120, 130, 131, 150}};
  s->ground = std::move(lb);
  return s;
}

std::shared_ptr<const LandblockDetail> detail(int lbx, int lby) {
  auto d = std::make_shared<LandblockDetail>();
  std::uint32_t r = static_cast<std::uint32_t>(lbx * 7919 + lby * 104729 + 1);
  const auto unit = [&r] {
    r = r * 1664525u + 1013904223u;
    return static_cast<float>(r >> 8) / 16777216.0f;
  };
  for (int i = 0; i < 107; ++i) {
    const float angle = unit() * 3.14159f;
    d->placements.push_back({0x02000000u + static_cast<std::uint32_t>(i % 23), unit() * 192.0f, unit() * 192.0f, 200.0f,
                             std::cos(angle), 0.0f, 0.0f, std::sin(angle), 0.6f + unit(), 0, 0, 0});
    d->reach_m.push_back(1.0 + 3.0 * unit());
  }
  return d;
}

TileInputs inputs(const TileId& t, BakeMode mode) {
  TileInputs in;
  in.tile = t;
  in.lowest = 0;
  in.highest = 600;
  in.span = landblocks_under(t);
  for (int x = in.span.x_first; x <= in.span.x_last; ++x) {
    for (int y = in.span.y_first; y <= in.span.y_last; ++y) in.summaries.push_back(summary(x, y, mode));
  }
  if (t.z >= kDetailZoom) {
    // detail() gives reaches up to 4 m and scales up to 1.6.
    const LandblockSpan discs = disc_landblocks(t, 4.0 * 1.6);
    for (int x = discs.x_first; x <= discs.x_last; ++x) {
      for (int y = discs.y_first; y <= discs.y_last; ++y) in.details.emplace_back(summary(x, y, mode), detail(x, y));
    }
  }
  return in;
}

void BM_DrawTile(benchmark::State& state, TileId t, BakeMode mode) {
  const TileInputs in = inputs(t, mode);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = draw_tile(in);
    if (!png) state.SkipWithError("draw_tile failed");
    bytes += png ? png->size() : 0;
    benchmark::DoNotOptimize(png);
  }
  state.counters["png_bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
// Zoom 4: 16 × 16 landblocks; zoom 8: about one; zoom 10 and 12: details.
BENCHMARK_CAPTURE(BM_DrawTile, z4_ace, TileId{4, 7, 9}, BakeMode::AceCompat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DrawTile, z8_ace, TileId{8, 120, 133}, BakeMode::AceCompat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DrawTile, z10_ace, TileId{10, 480, 530}, BakeMode::AceCompat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DrawTile, z12_ace, TileId{12, 1930, 2122}, BakeMode::AceCompat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DrawTile, z8_strict, TileId{8, 120, 133}, BakeMode::Strict)->Unit(benchmark::kMillisecond);

void BM_EncodeTilePng(benchmark::State& state) {
  const TileInputs in = inputs(TileId{8, 120, 133}, BakeMode::AceCompat);
  // The ground of a real tile, so that the filters and deflate see what they see in service.
  auto png = draw_tile(in);
  struct Reader {
    const std::string& bytes;
    std::size_t at = 0;
  } reader{*png};
  const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::copy_n(r->bytes.data() + r->at, length, data);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader),
      cairo_surface_destroy);
  for (auto _ : state) {
    std::string out = encode_png(surface.get());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EncodeTilePng)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marrowvale::view
