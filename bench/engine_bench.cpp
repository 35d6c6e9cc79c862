// The placement rule on one densely decorated landblock (about a hundred placements, footprints of
// a few hundred vertices), with lookups that answer from memory like warm caches.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <vector>

#include "../tests/stravik/dense_scenery.hpp"
#include "marrowvale/stravik/placement.hpp"

namespace marrowvale {
namespace {

class WarmLookups final : public SceneryLookups {
 public:
  explicit WarmLookups(const test::DenseScenery& d) {
    for (const auto& [id, templates] : d.scenes) scenes_.insert_or_assign(id, SceneTemplates(templates));
    for (const auto& [id, vertices] : d.meshes) meshes_.insert_or_assign(id, MeshFootprint(vertices));
  }
  const SceneTemplates* scene(std::uint32_t id) override {
    auto it = scenes_.find(id);
    return it == scenes_.end() ? nullptr : &it->second;
  }
  const MeshFootprint* mesh(std::uint32_t id) override {
    auto it = meshes_.find(id);
    return it == meshes_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::uint32_t, SceneTemplates> scenes_;
  std::map<std::uint32_t, MeshFootprint> meshes_;
};

void BM_BakeDenseLandblock(benchmark::State& state) {
  const auto mode = static_cast<BakeMode>(state.range(0));
  const test::DenseScenery d = test::make_dense_scenery(static_cast<std::size_t>(state.range(1)));
  WarmLookups lookups(d);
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
