#include "map_run.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "command_log.hpp"
#include "finished_bake.hpp"
#include "marrowvale/baked/writer.hpp"
#include "selection.hpp"
#include "marrowvale/draw/world_picture.hpp"
#include "progress.hpp"
#include "selection.hpp"

namespace marrowvale::map {

namespace fs = std::filesystem;

namespace {

fs::path placement_path(const fs::path& baked, std::uint16_t landblock) { return baked / placement_file_name(landblock); }

// A placement file that does not parse spoils its own landblock's picture, not the run: the run
// reports it and goes on past. Any other failure keeps its kind (a refused open is io, not
// damage) and ends the run like every other error.
Error reading(Error e, const fs::path& path) { return std::move(e).context(fmt::format("read {}", path.native())); }

Result<PlacementFileReader> open_placements(const fs::path& path) {
  auto reader = PlacementFileReader::open(path);
  if (!reader) return std::unexpected(reading(std::move(reader).error(), path));
  return reader;
}

// Each damaged file gets the error report the run would have ended with: "read {path}" caused by
// what is wrong ("line 2: …").
void report_damaged(const Error& e) { std::fputs(e.report().c_str(), stderr); }

// The landblocks to draw one picture each: the selection as given, each once in the order first
// named, or else every landblock with a placement file, or none when only the world is asked for.
Result<std::vector<std::uint16_t>> landblock_selection(const MapCli& cli, const std::vector<std::uint16_t>& listed) {
  if (cli.landblocks) {
    auto given = parse_selection(*cli.landblocks);
    if (!given) return given;
    std::vector<std::uint8_t> seen(65536, 0);
    std::erase_if(*given, [&](std::uint16_t lb) { return std::exchange(seen[lb], std::uint8_t{1}) != 0; });
    return given;
  }
  if (cli.world) return std::vector<std::uint16_t>{};
  return listed;
}


// The terrain a picture is drawn on; nothing, with the bake's own warning, when the archives hold
// no terrain record for the landblock.
Result<std::optional<Landblock>> load_ground(World& world, std::uint16_t landblock) {
  auto loaded = world.landblock(landblock);
  if (loaded && !*loaded) {
    logger().warn("{}", missing_terrain_warning(landblock));
  }
  return loaded;
}

}  // namespace

std::string picture_file_name(std::uint16_t landblock) { return fmt::format("0x{:04X}.png", landblock); }

std::expected<std::optional<std::uint64_t>, PictureFailure> draw_landblock_picture(World& world,
                                                                                   const fs::path& baked,
                                                                                   std::uint16_t landblock,
                                                                                   const MapTransform& t,
                                                                                   const fs::path& png) {
  const auto fail = [](Error e) { return std::unexpected(PictureFailure{std::move(e)}); };
  const fs::path path = placement_path(baked, landblock);
  auto reader = open_placements(path);
  if (!reader) return fail(std::move(reader).error());
  auto ground = load_ground(world, landblock);
  if (!ground) return std::unexpected(PictureFailure{std::move(ground).error(), true});
  if (!*ground) return std::nullopt;
  const Landblock& lb = **ground;

  auto canvas = Canvas::create(t.map_px(), t.map_px() + kCaptionBandPx);
  if (!canvas) return fail(std::move(canvas).error());
  clip_to_map(*canvas, t);
  draw_terrain(*canvas, Ground::of(lb, world), t);
  draw_roads(*canvas, lb, t);
  draw_buildings(*canvas, lb.buildings, t);
  std::uint64_t count = 0;
  for (;;) {
    auto placement = reader->next();
    if (!placement) return fail(reading(std::move(placement).error(), path));
    if (!*placement) break;
    const SceneryPlacement& p = **placement;
    // A model the archive does not hold draws as a dot; a model that could not be read ends the run.
    auto reach = world.model_reach(p.obj_id);
    if (!reach && reach.error().kind() != ErrorKind::NotFound) return fail(std::move(reach).error());
    draw_placement(*canvas, p, disc_radius_px(reach.value_or(0.0), p.scale, t), t);
    ++count;
  }
  unclip(*canvas);
  draw_caption(*canvas, Caption{landblock, world.mode(), count}, t);
  if (auto written = canvas->write_png(png); !written) return fail(std::move(written).error());
  return count;
}

Result<std::uint64_t> draw_world_picture(World& world, const fs::path& baked, const std::vector<std::uint16_t>& listed,
                                         const WorldTransform& t, bool verbose, const fs::path& png) {
  auto canvas = Canvas::create(t.side_px(), t.side_px());
  if (!canvas) return std::unexpected(std::move(canvas).error());
  draw_world_background(*canvas);
  std::vector<std::uint16_t> on_grid;
  std::copy_if(listed.begin(), listed.end(), std::back_inserter(on_grid), WorldTransform::on_grid);

  PlantingCounts counts;
  std::uint64_t damaged_files = 0;
  Progress progress("world.png", on_grid.size(), verbose);
  for (const std::uint16_t lb : on_grid) {
    const fs::path path = placement_path(baked, lb);
    // Only the count is drawn, so the lines are checked without reading their values. A damaged
    // file leaves its tile without a density.
    auto count = [&]() -> Result<std::uint64_t> {
      auto reader = open_placements(path);
      if (!reader) return std::unexpected(std::move(reader).error());
      std::uint64_t n = 0;
      for (;;) {
        auto line = reader->next_checked_line();
        if (!line) return std::unexpected(reading(std::move(line).error(), path));
        if (!*line) return n;
        ++n;
      }
    }();
    if (count) {
      counts.set(lb, *count);
    } else if (count.error().kind() == ErrorKind::Damaged) {
      report_damaged(count.error());
      ++damaged_files;
    } else {
      return std::unexpected(std::move(count).error());
    }
    auto ground = load_ground(world, lb);
    if (!ground) return std::unexpected(std::move(ground).error());
    if (*ground) draw_world_tile_ground(*canvas, Ground::of(std::move(**ground), world), t);
    progress.step();
  }
  progress.finish();
  draw_world_density(*canvas, counts, t);
  if (auto written = canvas->write_png(png); !written) return std::unexpected(std::move(written).error());
  return damaged_files;
}

Result<bool> run_map(const MapCli& cli) {
  init_logging("stravik-map", cli.verbose);
  auto manifest = read_finished_bake(cli.baked, "draw");
  if (!manifest) return std::unexpected(std::move(manifest).error());
  auto listed = list_placement_files(cli.baked);
  if (!listed) return std::unexpected(std::move(listed).error());
  auto selection = landblock_selection(cli, *listed);
  if (!selection) return std::unexpected(std::move(selection).error());
  if (listed->size() > manifest->baked) {
    logger().warn("--baked `{}` holds {} placement files but its manifest counts {} baked; the captions show the "
                  "manifest's mode, {}",
                  cli.baked.native(), listed->size(), manifest->baked, to_string(manifest->mode));
  }
  if (info_enabled()) {
    logger().info("stravik-map: --dat-dir={} --baked={} ({} placement files, region 0x{:08X}, {}) --out={}",
                  cli.dat_dir.native(), cli.baked.native(), listed->size(), manifest->region_did,
                  to_string(manifest->mode), cli.out.native());
  }

  auto world = open_world_of_bake(cli.baked, *manifest, cli.dat_dir);
  if (!world) return std::unexpected(std::move(world).error());
  if (auto created = create_out_dir(cli.out, "--out"); !created) return std::unexpected(std::move(created).error());

  const MapTransform transform{static_cast<double>(cli.px_per_metre)};
  std::uint64_t drawn = 0;
  std::uint64_t skipped = 0;
  std::uint64_t damaged_files = 0;
  std::uint64_t damaged_terrain = 0;
  {
    Progress progress("landblock pictures", selection->size(), cli.verbose);
    for (const std::uint16_t lb : *selection) {
      if (!std::binary_search(listed->begin(), listed->end(), lb)) {
        logger().warn("LB 0x{:04X}: no placement file in --baked `{}` — skipping", lb, cli.baked.native());
        ++skipped;
      } else {
        auto count = draw_landblock_picture(*world, cli.baked, lb, transform, cli.out / picture_file_name(lb));
        if (count) {
          ++(*count ? drawn : skipped);
        } else if (count.error().error.kind() == ErrorKind::Damaged) {
          report_damaged(count.error().error);
          ++(count.error().terrain_record ? damaged_terrain : damaged_files);
        } else {
          return std::unexpected(std::move(count).error().error);
        }
      }
      progress.step();
    }
  }
  if (cli.world) {
    // The world picture has room for the 255 × 255 landblocks of the grid only.
    const auto off_grid = static_cast<std::uint64_t>(
        std::count_if(listed->begin(), listed->end(), [](std::uint16_t lb) { return !WorldTransform::on_grid(lb); }));
    if (off_grid > 0) {
      logger().warn("{} placement file{} of landblocks with x or y 0xFF lie off the world grid — not in world.png",
                    off_grid, off_grid == 1 ? "" : "s");
      skipped += off_grid;
    }
    const WorldTransform world_transform{static_cast<int>(cli.tile_px)};
    auto w = draw_world_picture(*world, cli.baked, *listed, world_transform, cli.verbose, cli.out / "world.png");
    if (!w) return std::unexpected(std::move(w).error());
    damaged_files += *w;
  }
  const auto damaged_count = [](std::uint64_t n, std::string_view what) {
    return n > 0 ? fmt::format(", {} damaged {}{}", n, what, n == 1 ? "" : "s") : std::string();
  };
  std::fputs(fmt::format("stravik-map done: {} landblock pictures, {} skipped{}{}{}\n", drawn, skipped,
                         cli.world ? ", world.png" : "", damaged_count(damaged_files, "placement file"),
                         damaged_count(damaged_terrain, "terrain record"))
                 .c_str(),
             stderr);
  return damaged_files == 0 && damaged_terrain == 0;
}

}  // namespace marrowvale::map
