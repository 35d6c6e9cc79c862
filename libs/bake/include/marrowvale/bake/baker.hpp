#pragma once

// The scenery of a world in process, placements only: open a directory of the three archives with
// a region and a mode, then bake any landblock to its placement list in memory. These are the
// placements the `stravik` command writes, in the same order; `placement_line` (format.hpp) gives
// each the very text of its line in a placement file. `World` (world.hpp) offers the same and the
// terrain, the buildings and the models besides.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "marrowvale/bake/error.hpp"
#include "marrowvale/bake/format.hpp"
#include "marrowvale/bake/world.hpp"
#include "marrowvale/stravik/bake_mode.hpp"
#include "marrowvale/stravik/placement.hpp"

namespace marrowvale {

class Baker {
 public:
  // Runs the bake's pre-flight over `dat_dir` and reads the region record (World::open).
  static Result<Baker> open(const std::filesystem::path& dat_dir, std::uint32_t region_did = kDefaultRegionDid,
                            BakeMode mode = BakeMode::AceCompat);

  // The landblock's placements in generation order; nothing when its terrain record is not in the
  // cell archive (the command skips such a landblock); Damaged when the record cannot be read.
  Result<std::optional<std::vector<SceneryPlacement>>> bake(std::uint16_t landblock) {
    return world_.placements(landblock);
  }

  const ArchiveHashes& hashes() const { return world_.hashes(); }
  std::uint32_t region_did() const { return world_.region_did(); }
  BakeMode mode() const { return world_.mode(); }

 private:
  explicit Baker(World world) : world_(std::move(world)) {}
  World world_;
};

}  // namespace marrowvale
