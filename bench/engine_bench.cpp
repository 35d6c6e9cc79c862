// The placement rule on one densely decorated landblock (about a hundred placements, footprints of
// a few hundred vertices), with lookups that answer from memory like warm caches; and the set of
// blocking boxes under an object record of tens of thousands of buildings.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <map>
#include <vector>

#include "../tests/stravik/dense_scenery.hpp"
#include "../tests/stravik/stored_lookups.hpp"
#include "marrowvale/stravik/engine.hpp"

namespace marrowvale {
namespace {

// Warm caches: every scene and model prepared up front.
test::StoredLookups warm_lookups(const test::DenseScenery& d) {
  test::StoredLookups lookups;
  for (const auto& [id, templates] : d.scenes) lookups.add_scene(id, templates);
  for (const auto& [id, vertices] : d.meshes) lookups.add_mesh(id, vertices);
  return lookups;
}

void BM_BakeDenseLandblock(benchmark::State& state) {
  const auto mode = static_cast<BakeMode>(state.range(0));
  const test::DenseScenery d = test::make_dense_scenery(static_cast<std::size_t>(state.range(1)));
  test::StoredLookups lookups = warm_lookups(d);
  std::size_t placements = 0;
  for (auto _ : state) {
    auto out = bake_landblock_impl(d.region, d.block, d.base, lookups, d.buildings, mode);
    placements = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["placements"] = static_cast<double>(placements);
  state.SetLabel(std::string(to_string(mode)));
}

BENCHMARK(BM_BakeDenseLandblock)
    ->ArgNames({"mode", "mesh_vertices"})
    ->Args({static_cast<int>(BakeMode::AceCompat), 300})
    ->Args({static_cast<int>(BakeMode::Strict), 300})
    ->Args({static_cast<int>(BakeMode::AceCompat), 24});

// An object record may list 65,535 buildings. Each case puts that many boxes of one width into
// the set at pseudo-random places (200 spans the landblock; 40 covers more cells than a box is
// filed under; 24 up to three by three cells, the most filed copies a box can take; 6 one to four
// cells), then asks it about a landblock's worth of small candidate boxes. The time is for filling
// and asking; peak_rss_MiB is the process's peak, so read it with this benchmark run alone
// (--benchmark_filter=BoxSet).
void BM_BoxSetOf65535Boxes(benchmark::State& state) {
  const float width = static_cast<float>(state.range(0));
  std::uint64_t seed = 1;
  const auto uniform = [&seed](float lo, float hi) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return lo + (hi - lo) * (static_cast<float>(seed >> 40) / 16777216.0f);
  };
  std::vector<FootprintBox> boxes(65'535);
  for (FootprintBox& b : boxes) {
    const float x = width >= 192.0f ? -4.0f : uniform(-width, 192.0f);
    const float y = width >= 192.0f ? -4.0f : uniform(-width, 192.0f);
    b = {x, y, x + width, y + width};
  }
  std::vector<FootprintBox> probes(500);
  for (FootprintBox& p : probes) {
    const float x = uniform(0.0f, 190.0f);
    const float y = uniform(0.0f, 190.0f);
    p = {x, y, x + 2.0f, y + 2.0f};
  }
  BoxSet set;
  std::size_t hits = 0;
  for (auto _ : state) {
    set.clear();
    for (const FootprintBox& b : boxes) set.push_back(b);
    hits = 0;
    for (const FootprintBox& p : probes) hits += set.overlaps_any(p);
    benchmark::DoNotOptimize(hits);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["filed_per_box"] = static_cast<double>(set.filed()) / static_cast<double>(boxes.size());
  state.counters["probes_hit"] = static_cast<double>(hits);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_BoxSetOf65535Boxes)->ArgName("width")->Arg(200)->Arg(40)->Arg(24)->Arg(6)->Unit(benchmark::kMillisecond);

// The dense landblock once more, under an object record of 65,535 buildings whose model spans
// the landblock: every candidate is blocked.
void BM_BakeUnder65535Buildings(benchmark::State& state) {
  const test::DenseScenery d = test::make_dense_scenery(300);
  test::StoredLookups lookups = warm_lookups(d);
  const std::vector<FootprintBox> buildings(65'535, FootprintBox{-4.0f, -4.0f, 196.0f, 196.0f});
  std::size_t placements = 0;
  for (auto _ : state) {
    auto out = bake_landblock_impl(d.region, d.block, d.base, lookups, buildings, BakeMode::AceCompat);
    placements = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["placements"] = static_cast<double>(placements);
}

BENCHMARK(BM_BakeUnder65535Buildings)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marrowvale
