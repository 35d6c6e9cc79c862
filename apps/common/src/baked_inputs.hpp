#pragma once

// What the commands that read a bake back (the map, the viewer) hold it to before they draw it.

#include <filesystem>

#include "marrowvale/bake/baked_dir.hpp"
#include "marrowvale/bake/error.hpp"

namespace marrowvale {

// A bake must never be shown over another world's terrain: fails (kind Refused) with
// "--baked `{baked}` was not baked from the archives in --dat-dir `{dat_dir}`", caused by one line
// per archive that differs.
Result<void> check_same_archives(const Manifest& manifest, const ArchiveHashes& here,
                                 const std::filesystem::path& baked, const std::filesystem::path& dat_dir);

}  // namespace marrowvale
