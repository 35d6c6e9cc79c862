// Placement lines as the bake writes them: landblock-local positions, heights of a few hundred
// units, half-angle quaternions and scales near one; and the same on high ground, where heights
// of four digits mix with those of three.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fixed6.hpp"
#include "marrowvale/stravik/placement.hpp"

namespace marrowvale {
namespace {

std::vector<SceneryPlacement> typical_placements(float max_height) {
  std::uint32_t x = 12345;
  auto unit = [&] {
    x = x * 1664525u + 1013904223u;
    return static_cast<float>(x >> 8) / 16777216.0f;
  };
  std::vector<SceneryPlacement> out(4096);
  for (std::uint32_t i = 0; i < out.size(); ++i) {
    const float angle = unit() * 3.14159f;
    out[i] = {0x01000000u + (i % 500), unit() * 192.0f, unit() * 192.0f, unit() * max_height,
              __builtin_cosf(angle), 0.0f, 0.0f, __builtin_sinf(angle) * (unit() < 0.5f ? -1.0f : 1.0f),
              0.5f + unit() * 1.5f, i % 9, i / 9 % 9, i % 14};
  }
  return out;
}

void format_lines(benchmark::State& state, const std::vector<SceneryPlacement>& placements) {
  char line[kMaxPlacementLineBytes];
  std::size_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const char* end = format_placement_line(line, placements[i++ % placements.size()]);
    bytes += static_cast<std::size_t>(end - line);
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_FormatPlacementLine(benchmark::State& state) { format_lines(state, typical_placements(480.0f)); }
BENCHMARK(BM_FormatPlacementLine);

void BM_FormatPlacementLineHighGround(benchmark::State& state) { format_lines(state, typical_placements(2400.0f)); }
BENCHMARK(BM_FormatPlacementLineHighGround);

}  // namespace
}  // namespace marrowvale
