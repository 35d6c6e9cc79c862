#pragma once

// What the commands that read a bake (pictures, a 3D scene) check first: that no bake is writing
// the directory, its manifest, and that the archives are the ones the bake was made from.

#include <filesystem>
#include <string_view>

#include "marrowvale/baked/manifest.hpp"
#include "marrowvale/world/world.hpp"
#include "marrowvale/common/error.hpp"

namespace marrowvale {

// The manifest of the bake in `baked`, the directory the user gave as --baked. Refused while a
// bake is writing it: "a bake is writing this directory right now; {verb} it once the bake has
// finished". Every error carries "check --baked `{baked}`".
Result<Manifest> read_finished_bake(const std::filesystem::path& baked, std::string_view verb);

// The world of the archives in `dat_dir` (--dat-dir), refused unless they are those `manifest`'s
// bake in `baked` (--baked) was made from; logs "archives match the manifest of --baked" at info.
Result<World> open_world_of_bake(const std::filesystem::path& baked, const Manifest& manifest,
                                 const std::filesystem::path& dat_dir);

}  // namespace marrowvale
