// landblock-report: one landblock as the scenery rule sees it. The first line counts its
// placements, the building boxes candidates are tested against and its road cells; then one line
// per placement in generation order: obj_id, x, y, the placement's z and the ground height at
// (x, y), which are the same number by construction.
//
//   landblock-report DAT_DIR LANDBLOCK [--mode ace-compat|strict]

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "marrowvale/bake/world.hpp"

namespace {

constexpr const char* kUsage = "usage: landblock-report DAT_DIR LANDBLOCK [--mode ace-compat|strict]\n";

// "0xA9B4" or "A9B4".
bool parse_landblock(std::string_view text, std::uint16_t& landblock) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, landblock, 16);
  return !text.empty() && ec == std::errc{} && ptr == end;
}

// "error (KIND): outermost: …: innermost" on standard error.
int fail(const marrowvale::Error& error) {
  std::fprintf(stderr, "error (%s): %s\n", std::string(to_string(error.kind())).c_str(), error.joined().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t id = 0;
  marrowvale::WorldOptions options;
  bool ok = (argc == 3 || argc == 5) && parse_landblock(argv[2], id);
  if (ok && argc == 5) {
    auto mode = marrowvale::bake_mode_from_str(argv[4]);
    ok = std::string_view(argv[3]) == "--mode" && mode.has_value();
    if (ok) options.mode = *mode;
  }
  if (!ok) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  auto world = marrowvale::World::open(argv[1], options);
  if (!world) return fail(world.error());
  auto landblock = world->landblock(id);
  if (!landblock) return fail(landblock.error());
  if (!*landblock) {
    std::printf("landblock 0x%04X: no terrain record\n", id);
    return 0;
  }
  auto placements = world->placements(id);
  if (!placements) return fail(placements.error());
  const std::string_view mode = to_string(world->mode());

  std::printf("landblock 0x%04X mode %.*s placements %zu buildings %zu road-cells %u\n", id,
              static_cast<int>(mode.size()), mode.data(), (*placements)->size(), (*landblock)->buildings.size(),
              (*landblock)->road_cells());
  for (const marrowvale::SceneryPlacement& p : **placements) {
    std::printf("0x%08X %.6f %.6f %.6f %.6f\n", p.obj_id, p.x, p.y, p.z, (*landblock)->ground_height(p.x, p.y));
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
