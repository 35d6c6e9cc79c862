// bake-one: prints one landblock's placement lines to standard output, the same bytes `stravik`
// writes into that landblock's placement file.
//
//   bake-one <dat-dir> <landblock> [strict]

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "marrowvale/baked/format.hpp"
#include "marrowvale/world/world.hpp"

namespace {

// Checks the arguments, opens the archives, asks the World for one landblock's placements and
// writes them out as lines. Messages go to standard error, so standard output holds placement
// lines alone; the exit status is 2 for bad usage, 1 for a failure and 0 otherwise.
constexpr const char* kUsage = "usage: bake-one <dat-dir> <landblock> [strict]\n";

// "0xA9B4" or "A9B4".
bool parse_landblock(std::string_view text, std::uint16_t& landblock) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  const char* end = text.data() + text.size();
  // In base 16 from_chars takes no "0x", hence the removal above. It reports a value over 0xFFFF
  // as out of range, and ptr must reach the end, so "A9B4z" is refused.
  const auto [ptr, ec] = std::from_chars(text.data(), end, landblock, 16);
  return !text.empty() && ec == std::errc{} && ptr == end;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t landblock = 0;
  if (argc < 3 || argc > 4 || !parse_landblock(argv[2], landblock) ||
      (argc == 4 && std::string_view(argv[3]) != "strict")) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const auto mode = argc == 4 ? marrowvale::BakeMode::Strict : marrowvale::BakeMode::AceCompat;

  marrowvale::WorldOptions options;
  options.mode = mode;
  auto world = marrowvale::World::open(argv[1], options);
  if (!world) {
    std::fputs(world.error().report().c_str(), stderr);
    return 1;
  }
  auto placements = world->placements(landblock);
  if (!placements) {
    std::fputs(placements.error().report().c_str(), stderr);
    return 1;
  }
  // A call that succeeded can still hold nothing, so this test must come before the double
  // dereference below.
  if (!*placements) {
    std::fprintf(stderr, "bake-one: landblock 0x%04X has no terrain record\n", landblock);
    return 1;
  }
  for (const auto& placement : **placements) {
    const std::string line = marrowvale::placement_line(placement);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  // Output is buffered, so a full disk may show only at this flush.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
