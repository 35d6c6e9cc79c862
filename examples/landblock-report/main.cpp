// landblock-report: one landblock as the scenery rule sees it, or a line per landblock of the
// whole world. For one landblock the first line counts its placements, the building boxes
// candidates are tested against and its road cells; --terrain adds its vertices and cells,
// --objects its static objects and buildings; then one line per placement in generation order:
// obj_id, x, y, the placement's z and the ground height at (x, y), which are the same number by
// construction. `all` prints, for every landblock with terrain, its counts, computed by several
// threads sharing one World.
//
//   landblock-report DAT_DIR LANDBLOCK [--mode ace-compat|strict] [--terrain] [--objects]
//   landblock-report DAT_DIR all [--mode ace-compat|strict] [--threads N]

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "marrowvale/world/world.hpp"

namespace {

constexpr const char* kUsage =
    "usage: landblock-report DAT_DIR LANDBLOCK [--mode ace-compat|strict] [--terrain] [--objects]\n"
    "       landblock-report DAT_DIR all [--mode ace-compat|strict] [--threads N]\n";
constexpr unsigned kMostThreads = 256;

// "0xA9B4" or "A9B4".
bool parse_landblock(std::string_view text, std::uint16_t& landblock) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, landblock, 16);
  return !text.empty() && ec == std::errc{} && ptr == end;
}

// A plain decimal from 1 to kMostThreads.
bool parse_threads(std::string_view text, unsigned& threads) {
  if (text.empty() || text.front() == '0' || text.size() > 3) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, threads);
  return ec == std::errc{} && ptr == end && threads >= 1 && threads <= kMostThreads;
}

struct Options {
  std::string dat_dir;
  std::optional<std::uint16_t> landblock;  // nothing: all
  marrowvale::BakeMode mode = marrowvale::BakeMode::AceCompat;
  bool terrain = false;
  bool objects = false;
  unsigned threads = 2;
};

std::optional<Options> parse(int argc, char** argv) {
  if (argc < 3) return std::nullopt;
  Options o;
  o.dat_dir = argv[1];
  const std::string_view which = argv[2];
  if (which != "all") {
    std::uint16_t id = 0;
    if (!parse_landblock(which, id)) return std::nullopt;
    o.landblock = id;
  }
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--mode" && i + 1 < argc) {
      auto mode = marrowvale::bake_mode_from_str(argv[++i]);
      if (!mode) return std::nullopt;
      o.mode = *mode;
    } else if (arg == "--terrain" && o.landblock) {
      o.terrain = true;
    } else if (arg == "--objects" && o.landblock) {
      o.objects = true;
    } else if (arg == "--threads" && !o.landblock && i + 1 < argc) {
      if (!parse_threads(argv[++i], o.threads)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// "error (KIND): outermost: …: innermost" on standard error.
int fail(const marrowvale::Error& error) {
  std::fprintf(stderr, "error (%s): %s\n", std::string(to_string(error.kind())).c_str(), error.joined().c_str());
  return 1;
}

void print_terrain(const marrowvale::Landblock& lb) {
  for (unsigned vx = 0; vx < 9; ++vx) {
    for (unsigned vy = 0; vy < 9; ++vy) {
      std::printf("vertex %u %u %.6f %u %u %u\n", vx, vy, lb.heights[9 * vx + vy], lb.terrain_type(vx, vy),
                  lb.road_bits(vx, vy), lb.scene_slot(vx, vy));
    }
  }
  for (unsigned cx = 0; cx < 8; ++cx) {
    for (unsigned cy = 0; cy < 8; ++cy) {
      const std::string_view split = to_string(lb.split(cx, cy));
      std::printf("cell %u %u %.*s\n", cx, cy, static_cast<int>(split.size()), split.data());
    }
  }
}

void print_model(const char* what, const marrowvale::PlacedModel& m) {
  const auto& o = m.frame.origin;
  const auto& q = m.frame.orientation;
  std::printf("%s 0x%08X %.6f %.6f %.6f %.6f %.6f %.6f %.6f\n", what, m.model_id, o.x, o.y, o.z, q.w, q.x, q.y, q.z);
}

int report_one(const marrowvale::World& world, const Options& o) {
  const std::uint16_t id = *o.landblock;
  auto landblock = world.landblock(id);
  if (!landblock) return fail(landblock.error());
  if (!*landblock) {
    std::printf("landblock 0x%04X: no terrain record\n", id);
    return 0;
  }
  auto placements = world.placements(id);
  if (!placements) return fail(placements.error());
  std::optional<marrowvale::LandblockObjects> objects;
  if (o.objects) {
    auto read = world.objects(id);
    if (!read) return fail(read.error());
    objects = std::move(*read);
  }
  const marrowvale::Landblock& lb = **landblock;
  const std::string_view mode = to_string(world.mode());
  std::printf("landblock 0x%04X mode %.*s placements %zu buildings %zu road-cells %u\n", id,
              static_cast<int>(mode.size()), mode.data(), (*placements)->size(), lb.buildings.size(), lb.road_cells());
  if (o.terrain) print_terrain(lb);
  if (objects) {
    for (const auto& object : objects->objects) print_model("object", object);
    for (const auto& building : objects->buildings) print_model("building", building.model);
  }
  for (const marrowvale::SceneryPlacement& p : **placements) {
    std::printf("0x%08X %.6f %.6f %.6f %.6f\n", p.obj_id, p.x, p.y, p.z, lb.ground_height(p.x, p.y));
  }
  return 0;
}

// Each thread takes the next run of landblocks from a shared counter (neighbours' records lie
// side by side in the archive, which a thread then reads ahead through); the lines are kept by
// index and printed in order, so the output does not depend on the number of threads.
int report_all(const marrowvale::World& world, unsigned threads) {
  const std::vector<std::uint16_t>& ids = world.landblocks();
  std::vector<std::string> lines(ids.size());
  std::vector<std::optional<marrowvale::Error>> errors(ids.size());
  // One landblock's line, or its error.
  auto report_line = [&](std::size_t i) {
    auto landblock = world.landblock(ids[i]);
    auto placements = landblock ? world.placements(ids[i]) : std::unexpected(landblock.error());
    if (!landblock || !placements) {
      errors[i] = !landblock ? landblock.error() : placements.error();
      return;
    }
    char line[96];
    const int n = std::snprintf(line, sizeof line, "0x%04X placements %zu buildings %zu road-cells %u\n", ids[i],
                                *placements ? (*placements)->size() : 0, *landblock ? (*landblock)->buildings.size() : 0,
                                *landblock ? (*landblock)->road_cells() : 0);
    lines[i].assign(line, static_cast<std::size_t>(std::max(n, 0)));
  };
  constexpr std::size_t kRun = 64;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t first = next.fetch_add(kRun); first < ids.size(); first = next.fetch_add(kRun)) {
      for (std::size_t i = first; i < std::min(first + kRun, ids.size()); ++i) report_line(i);
    }
  };
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (errors[i]) return fail(*errors[i]);
    std::fwrite(lines[i].data(), 1, lines[i].size(), stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> o = parse(argc, argv);
  if (!o) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  marrowvale::WorldOptions options;
  options.mode = o->mode;
  auto world = marrowvale::World::open(o->dat_dir, options);
  if (!world) return fail(world.error());
  const int status = o->landblock ? report_one(*world, *o) : report_all(*world, o->threads);
  if (status != 0) return status;
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
