/*
 * Opens the world a bake was made from, taking region and mode from its manifest and refusing
 * archives whose hashes differ. The comparison is handed to `World::open` as a callback, and a
 * mismatch comes back as that call's error.
 */
#include "marrowvale/bake/baked_world.hpp"

#include <string>

#include <fmt/format.h>

namespace marrowvale {

namespace {

Error refusal(std::span<const InputDifference> differ, const std::filesystem::path& baked_dir,
              const std::filesystem::path& dat_dir, const BakedWorldOptions& options) {
  // The differences are siblings, not causes of one another: one cause, a line each.
  std::string lines;
  for (const InputDifference& d : differ) {
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("{} differs: the bake was made from SHA-256 {}, {} has {}", d.file_name, d.baked,
                         options.dat_dir_name, d.here);
  }
  // The kind sets a mismatch apart from a failure to read; the context names both directories
  // above the list.
  return Error(ErrorKind::Refused, std::move(lines)).context(fmt::format("{} `{}` was not baked from the archives in {} `{}`",
                                              options.baked_name, baked_dir.native(), options.dat_dir_name,
                                              dat_dir.native()));
}

}  // namespace

Result<World> open_baked_world(const std::filesystem::path& baked_dir, const Manifest& manifest,
                               const std::filesystem::path& dat_dir, const BakedWorldOptions& options) {
  WorldOptions world;
  world.region_did = manifest.region_did;
  world.mode = manifest.mode;
  world.dat_dir_name = options.dat_dir_name;
  // Before any record is read: another world's archives could fail in ways that hide the mismatch.
  world.check_archives = [&](const ArchiveHashes& here) -> Result<void> {
    // Region and mode come from the manifest on both sides, so only the archives can differ.
    const auto differ = input_differences(manifest.inputs(), {here, manifest.region_did, manifest.mode});
    if (differ.empty()) return {};
    // A caller's own error replaces the standard refusal entirely.
    if (options.on_mismatch) return std::unexpected(options.on_mismatch(differ));
    return std::unexpected(refusal(differ, baked_dir, dat_dir, options));
  };
  return World::open(dat_dir, std::move(world));
}

}  // namespace marrowvale
