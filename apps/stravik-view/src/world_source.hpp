#pragma once

// The world behind the tiles: the archives (checked against the bake's manifest) and the bake.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/common/error.hpp"
#include "marrowvale/world/world.hpp"
#include "viewer.hpp"

namespace marrowvale::view {

struct WorldSourceOptions {
  std::filesystem::path baked;
  // The landblocks with a placement file, ascending.
  std::vector<std::uint16_t> listed;
  // Bound of the memory kept for drawn tiles and scenes (half of it) and read landblocks (the rest: three
  // quarters for what every zoom needs of each, a quarter for placements).
  std::uint64_t cache_bytes = 0;
};

// The World of one bake's archives, shared by every WorldSource drawn over them: a change of the
// placement files alone keeps it (no archive is hashed again), each WorldSource its own caches.
struct SharedWorld {
  World world;
  Manifest manifest;  // what it was opened and checked against
};

// Opens the World with the manifest's region and mode. A tile must never show a bake over
// another world's terrain: fails with "--baked `{baked}` was not baked from the archives in
// --dat-dir `{dat_dir}`", caused by one line per archive that differs.
Result<std::shared_ptr<SharedWorld>> open_shared_world(const Manifest& manifest, const std::filesystem::path& dat_dir,
                                                       const std::filesystem::path& baked);

// Tiles of the bake in options.baked over `world`, with caches of its own.
std::unique_ptr<WorldSource> make_world_source(std::shared_ptr<SharedWorld> world, const WorldSourceOptions& options);

}  // namespace marrowvale::view
