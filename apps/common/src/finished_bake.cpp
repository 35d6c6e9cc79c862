/*
 * Checks a bake directory before a command reads from it. read_finished_bake comes first, because
 * open_world_of_bake takes the manifest it returns.
 */
#include "finished_bake.hpp"

#include <fmt/format.h>

#include "command_log.hpp"
#include "marrowvale/bake/baked_world.hpp"
#include "marrowvale/baked/baked_dir.hpp"

namespace marrowvale {

Result<Manifest> read_finished_bake(const std::filesystem::path& baked, std::string_view verb) {
  const std::string step = fmt::format("check --baked `{}`", baked.native());
  // A bake that has not finished has no manifest yet, or one its files are overtaking.
  if (is_being_written(baked)) {
    // The verb is spliced into the sentence, so callers pass a bare one: "draw" gives "draw it
    // once the bake has finished".
    return std::unexpected(
        Error(ErrorKind::Refused,
              fmt::format("a bake is writing this directory right now; {} it once the bake has finished", verb))
            .context(step));
  }
  auto manifest = read_manifest(baked);
  if (!manifest) return std::unexpected(std::move(manifest).error().context(step));
  return manifest;
}

Result<World> open_world_of_bake(const std::filesystem::path& baked, const Manifest& manifest,
                                 const std::filesystem::path& dat_dir) {
  BakedWorldOptions options;
  options.baked_name = "--baked";
  options.dat_dir_name = "--dat-dir";
  auto world = open_baked_world(baked, manifest, dat_dir, options);
  // The match is logged only after the world has opened; an error is returned as it came, without
  // further context.
  if (world && info_enabled()) logger().info("archives match the manifest of --baked");
  return world;
}

}  // namespace marrowvale
