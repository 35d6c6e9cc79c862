#pragma once

// The world a bake was made from: a bake must never be drawn, served or checked over another
// world's terrain, so the archives are held to the manifest before any record is read.

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "marrowvale/baked/manifest.hpp"
#include "marrowvale/common/error.hpp"
#include "marrowvale/world/world.hpp"

namespace marrowvale {

struct BakedWorldOptions {
  // How messages name the two directories; a command passes its flags ("--baked", "--dat-dir").
  std::string baked_name = "baked directory";
  std::string dat_dir_name = "archive directory";
  // Sees the archives that differ from the manifest's instead of the refusal below, for a caller
  // that reports them its own way; what it returns is what the open fails with.
  std::function<Error(std::span<const InputDifference>)> on_mismatch;
};

// Opens `dat_dir` with the manifest's region and mode and hashes its archives. When they are not
// the manifest's, fails (refused) with "{baked_name} `{baked_dir}` was not baked from the archives
// in {dat_dir_name} `{dat_dir}`", caused by one line per archive that differs:
// "{file} differs: the bake was made from SHA-256 {hash}, {dat_dir_name} has {hash}".
// Other failures as World::open's.
Result<World> open_baked_world(const std::filesystem::path& baked_dir, const Manifest& manifest,
                               const std::filesystem::path& dat_dir, const BakedWorldOptions& options = {});

}  // namespace marrowvale
