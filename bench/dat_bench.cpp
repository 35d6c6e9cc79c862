// The archive reader against a portal-sized directory: opening a 150,000-record archive (the whole
// directory walked once), and fetching small (~100 B) and large (~200 KB) records along their
// block chains. The archive is written once per run by the project's writer and lives in the
// page cache, so the figures are the reader's own cost: syscalls, copies and the map.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "marrowvale/dat/database.hpp"
#include "marrowvale/datwriter/archive_writer.hpp"

namespace marrowvale {
namespace {

constexpr std::uint32_t kSmallRecords = 150'000;
constexpr std::uint32_t kLargeRecords = 16;
constexpr std::size_t kSmallSize = 100;
constexpr std::size_t kLargeSize = 200 * 1024;
constexpr std::uint32_t kBlockSize = 1024;
// Far above the small ids, which end at 0x01000000 + 149,999 * 7 = 0x01100589, so the two ranges
// cannot collide.
constexpr std::uint32_t kLargeBase = 0x0D000000;

// The same size and seed give the same bytes on each run. The top byte of the state is used
// because the low bits of such a generator repeat after short periods.
std::vector<std::uint8_t> filler(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> out(n);
  std::uint32_t x = seed * 2654435761u + 7;
  for (auto& b : out) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  return out;
}

// Steps of 7 leave gaps between the ids, so they do not form one dense run.
std::uint32_t small_id(std::uint32_t i) { return 0x01000000 + i * 7; }

// Owns the temporary archive file: written in the constructor, removed in the destructor. The
// process id in the name keeps simultaneous runs apart, and a failed write aborts because there is
// no benchmark state here to report it to.
class BenchArchive {
 public:
  BenchArchive() {
    path_ = std::filesystem::temp_directory_path() / ("mv-dat-bench-" + std::to_string(::getpid()) + ".dat");
    auto w = ArchiveWriter::create(path_, {.block_size = kBlockSize});
    if (!w) std::abort();
    const auto small = filler(kSmallSize, 1);
    for (std::uint32_t i = 0; i < kSmallRecords; ++i) {
      if (!w->add(small_id(i), small)) std::abort();
    }
    const auto large = filler(kLargeSize, 2);
    for (std::uint32_t i = 0; i < kLargeRecords; ++i) {
      if (!w->add(kLargeBase + i, large)) std::abort();
    }
    auto layout = w->finish();
    if (!layout) std::abort();
    nodes_ = layout->nodes.size();
  }
  ~BenchArchive() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::filesystem::remove(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::size_t nodes() const { return nodes_; }

 private:
  std::filesystem::path path_;
  std::size_t nodes_ = 0;
};

// Built on the first call and shared by the benchmarks after it; they call it before their timed
// loops, so writing the archive is not measured.
const BenchArchive& archive() {
  static const BenchArchive a;
  return a;
}

// The database is also destroyed within each iteration, so closing it counts towards the time.
void BM_OpenArchive(benchmark::State& state) {
  const auto& a = archive();
  std::size_t entries = 0;
  for (auto _ : state) {
    auto db = DatDatabase::open(a.path());
    if (!db) {
      state.SkipWithError("open failed");
      break;
    }
    entries = db->entries().size();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["nodes"] = static_cast<double>(a.nodes());
  // The node count is per iteration, and this flag multiplies it by the iterations before dividing
  // by time: 500 nodes over 10 iterations in 2 s gives 2,500 per second.
  state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(a.nodes()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenArchive)->Unit(benchmark::kMillisecond);

void BM_GetFileSmall(benchmark::State& state) {
  auto db = DatDatabase::open(archive().path());
  if (!db) {
    state.SkipWithError("open failed");
    return;
  }
  std::uint32_t i = 0;
  for (auto _ : state) {
    auto f = db->get_file(small_id(i));
    benchmark::DoNotOptimize(f);
    // 7919 shares no factor with 150,000, so all the small records are fetched once before one
    // repeats.
    i = (i + 7919) % kSmallRecords;  // wander over the whole directory
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSmallSize));
}
BENCHMARK(BM_GetFileSmall);

void BM_GetFileLarge(benchmark::State& state) {
  auto db = DatDatabase::open(archive().path());
  if (!db) {
    state.SkipWithError("open failed");
    return;
  }
  std::uint32_t i = 0;
  for (auto _ : state) {
    auto f = db->get_file(kLargeBase + i);
    benchmark::DoNotOptimize(f);
    i = (i + 1) % kLargeRecords;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeSize));
  // Rounds up, with 4 bytes of each block not counted as payload: (204,800 + 1,019) / 1,020 gives
  // 201 blocks.
  state.counters["blocks/record"] = static_cast<double>((kLargeSize + kBlockSize - 5) / (kBlockSize - 4));
}
BENCHMARK(BM_GetFileLarge)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace marrowvale
