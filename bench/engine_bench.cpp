// The placement rule on one densely decorated landblock (about a hundred placements, footprints of
// a few hundred vertices), with lookups that answer from memory like warm caches.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <vector>

#include "../tests/stravik/dense_scenery.hpp"
#include "../tests/stravik/stored_lookups.hpp"
#include "marrowvale/stravik/placement.hpp"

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

}  // namespace
}  // namespace marrowvale
