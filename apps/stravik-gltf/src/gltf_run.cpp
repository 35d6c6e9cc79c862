/*
 * Carries one export from parsed arguments to a written file, stopping at the first error. The
 * manifest is read first because later steps lean on it: its mode decides whether --subdivide is
 * acceptable, and it is needed to open the world from the archives. The scene built from that
 * world brings the file's bytes, warnings and counts together, and the output is replaced only
 * once the build has succeeded.
 */
#include "gltf_run.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "command_log.hpp"
#include "finished_bake.hpp"
#include "marrowvale/common/files.hpp"
#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/baked/manifest.hpp"
#include "marrowvale/scene/gltf_scene.hpp"
#include "selection.hpp"

namespace marrowvale::gltf {

namespace fs = std::filesystem;

namespace {


// Only an s is ever added, so `what` must have a regular plural: 1 gives "1 model", 0 gives "0
// models".
std::string counted(std::uint64_t n, std::string_view what) {
  return fmt::format("{} {}{}", n, what, n == 1 ? "" : "s");
}

// "stravik-gltf done: 9 landblocks, 0 skipped, 812 placements, 14 objects and buildings, 37
// models, 1 missing model → out.glb (1.2 MB)"
std::string summary(const SceneCounts& c, const fs::path& out, std::size_t bytes) {
  std::string line = fmt::format("stravik-gltf done: {}, {} skipped", counted(c.landblocks, "landblock"), c.skipped);
  if (c.not_baked > 0) line += fmt::format(", {} not baked", c.not_baked);
  // The plural ending lands on the noun passed in, so words that follow it stay outside the call:
  // 14 reads "14 static objects and buildings".
  line += fmt::format(", {}, {} and buildings, {}", counted(c.placements, "placement"),
                      counted(c.objects + c.buildings, "static object"), counted(c.models, "model"));
  if (c.missing_models > 0) line += ", " + counted(c.missing_models, "missing model");
  if (c.damaged_models > 0) line += ", " + counted(c.damaged_models, "damaged model");
  if (c.partial_models > 0) line += ", " + counted(c.partial_models, "model") + " with parts left out";
  // Decimal megabytes: 1,234,567 bytes print as 1.2 MB.
  return line + fmt::format(" → {} ({:.1f} MB)\n", out.native(), static_cast<double>(bytes) / 1e6);
}

}  // namespace

Result<int> run_gltf(const GltfCli& cli) {
  init_logging("stravik-gltf", cli.verbose);
  auto manifest = read_finished_bake(cli.baked, "export");
  if (!manifest) return std::unexpected(std::move(manifest).error());
  // The mode comes from the manifest, so the parser cannot refuse this combination. The test is on
  // subdivide_given and not on the number, since a value equal to the default would look like an
  // omitted option.
  if (manifest->mode == BakeMode::AceCompat && cli.subdivide_given) {
    std::fputs(gltf_usage_error(fmt::format("--subdivide applies to strict bakes; --baked `{}` is an {} bake",
                                            cli.baked.native(), to_string(manifest->mode)))
                   .c_str(),
               stderr);
    return kUsageErrorStatus;
  }
  auto selection = parse_selection(cli.landblocks);
  if (!selection) return std::unexpected(std::move(selection).error());
  if (info_enabled()) {
    logger().info("stravik-gltf: --dat-dir={} --baked={} (region 0x{:08X}, {}) --landblocks={} --out={}",
                  cli.dat_dir.native(), cli.baked.native(), manifest->region_did, to_string(manifest->mode),
                  cli.landblocks, cli.out.native());
  }

  auto world = open_world_of_bake(cli.baked, *manifest, cli.dat_dir);
  if (!world) return std::unexpected(std::move(world).error());

  SceneOptions scene_options;
  scene_options.instancing = cli.instancing;
  scene_options.subdivision = cli.subdivide;
  scene_options.baked_name = "--baked";
  auto scene = export_gltf_scene(*world, cli.baked, *selection, scene_options);
  if (!scene) return std::unexpected(std::move(scene).error());
  // Logged before the write, so the warnings are seen even if it fails.
  for (const std::string& w : scene->warnings) logger().warn("{}", w);
  if (auto written = replace_file(cli.out, scene->glb); !written) return std::unexpected(std::move(written).error());
  std::fputs(summary(scene->counts, cli.out, scene->glb.size()).c_str(), stderr);
  return 0;
}

}  // namespace marrowvale::gltf
