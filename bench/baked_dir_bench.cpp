// Reading placement lines back: the strict check alone (what a checker needs) and the check with
// every value read (what a drawing needs), over lines as the bake writes them.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "fixed6.hpp"
#include "marrowvale/baked/baked_dir.hpp"

namespace marrowvale {
namespace {

// One file of typical lines, about the size of a busy landblock's placement file.
class LineFile {
 public:
  LineFile() {
    std::uint32_t x = 12345;
    auto unit = [&] {
      x = x * 1664525u + 1013904223u;
      return static_cast<float>(x >> 8) / 16777216.0f;
    };
    std::string bytes;
    char line[kMaxPlacementLineBytes];
    for (std::uint32_t i = 0; i < 150; ++i) {
      const SceneryPlacement p{0x01000000u + (i % 500), unit() * 192.0f, unit() * 192.0f, unit() * 480.0f,
                               unit(),                  0.0f,            0.0f,            unit(),
                               0.5f + unit() * 1.5f,    i % 9,           i / 9 % 9,       i % 14};
      bytes.append(line, format_placement_line(line, p));
    }
    path_ = std::filesystem::temp_directory_path() / ("stravik-bench-lines-" + std::to_string(::getpid()));
    std::ofstream(path_, std::ios::binary) << bytes;
    lines_ = 150;
  }
  ~LineFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::size_t lines() const { return lines_; }

 private:
  std::filesystem::path path_;
  std::size_t lines_ = 0;
};

template <bool kValues>
void read_file(benchmark::State& state) {
  const LineFile file;
  std::size_t lines = 0;
  for (auto _ : state) {
    auto reader = PlacementFileReader::open(file.path());
    while (true) {
      if constexpr (kValues) {
        auto p = reader->next();
        if (!p || !*p) break;
        benchmark::DoNotOptimize(**p);
      } else {
        auto line = reader->next_checked_line();
        if (!line || !*line) break;
        benchmark::DoNotOptimize(**line);
      }
      ++lines;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(lines));
}

void BM_CheckPlacementFile(benchmark::State& state) { read_file<false>(state); }
BENCHMARK(BM_CheckPlacementFile);

void BM_ReadPlacementFile(benchmark::State& state) { read_file<true>(state); }
BENCHMARK(BM_ReadPlacementFile);

}  // namespace
}  // namespace marrowvale
