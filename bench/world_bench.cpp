// One World over a whole synthetic world, as a server or a renderer uses it: opening it with and
// without hashing the archives, and the placements of every landblock asked by one thread and by
// two sharing the World. The world's directory comes from MV_BENCH_WORLD (scripts/bench-full
// passes the full world); without it nothing is measured.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "marrowvale/world/world.hpp"

namespace marrowvale {
namespace {

const char* world_dir() { return std::getenv("MV_BENCH_WORLD"); }

void open_world(benchmark::State& state, bool hash) {
  if (world_dir() == nullptr) {
    state.SkipWithError("MV_BENCH_WORLD is not set");
    return;
  }
  WorldOptions options;
  options.hash_archives = hash;
  for (auto _ : state) {
    auto world = World::open(world_dir(), options);
    if (!world) {
      state.SkipWithError(world.error().joined().c_str());
      return;
    }
    benchmark::DoNotOptimize(world->landblocks().size());
  }
}

void BM_OpenWithoutHashing(benchmark::State& state) { open_world(state, false); }
void BM_OpenWithHashing(benchmark::State& state) { open_world(state, true); }
BENCHMARK(BM_OpenWithoutHashing)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenWithHashing)->Unit(benchmark::kMillisecond)->Iterations(2);

// Every landblock's placements, by state.range(0) threads taking the next run of landblocks from a
// shared counter (as a server would hand out neighbouring landblocks, whose records lie side by
// side), each iteration on a fresh World, so that every run fills the caches itself.
constexpr std::size_t kRun = 64;
void BM_PlacementsOfEveryLandblock(benchmark::State& state) {
  if (world_dir() == nullptr) {
    state.SkipWithError("MV_BENCH_WORLD is not set");
    return;
  }
  WorldOptions options;
  options.hash_archives = false;
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto world = World::open(world_dir(), options);
    if (!world) {
      state.SkipWithError(world.error().joined().c_str());
      return;
    }
    const std::vector<std::uint16_t>& ids = world->landblocks();
    state.ResumeTiming();
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> total{0};
    auto work = [&] {
      std::size_t mine = 0;
      for (std::size_t first = next.fetch_add(kRun); first < ids.size(); first = next.fetch_add(kRun)) {
        for (std::size_t i = first; i < std::min(first + kRun, ids.size()); ++i) {
          if (auto p = world->placements(ids[i]); p && *p) mine += (*p)->size();
        }
      }
      total += mine;
    };
    {
      std::vector<std::jthread> pool;
      for (int t = 1; t < threads; ++t) pool.emplace_back(work);
      work();
    }
    benchmark::DoNotOptimize(total.load());
  }
}
BENCHMARK(BM_PlacementsOfEveryLandblock)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace marrowvale
