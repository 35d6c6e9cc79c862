#pragma once

// One opened world: the pre-flighted archives, the region record and the run-long caches. The bake
// run, the public `Baker` and the in-tree tools that draw or check a bake all read landblocks
// through it, so that each of them sees exactly the records and footprints the bake used.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "marrowvale/bake/error.hpp"
#include "marrowvale/dat/landblock.hpp"
#include "marrowvale/dat/region.hpp"
#include "marrowvale/stravik/bake_mode.hpp"
#include "marrowvale/stravik/placement.hpp"
#include "preflight.hpp"

namespace marrowvale {

// What the placement rule reads of one landblock besides the region and the caches.
struct LandblockRecords {
  std::uint16_t landblock = 0;
  CellLandblock terrain;
  // Ground rectangles of the buildings whose models have a footprint, in building order.
  std::vector<FootprintBox> footprints;
};

class BakeSession {
 public:
  // Pre-flights `dat_dir` (the archive checks and hashes of a bake), then reads the region record.
  static Result<BakeSession> open(const std::filesystem::path& dat_dir, std::uint32_t region_did, BakeMode mode);

  BakeSession(BakeSession&&) noexcept;
  BakeSession& operator=(BakeSession&&) noexcept;
  ~BakeSession();

  // The landblock's terrain and building footprints; nothing, with a warning logged, when its
  // terrain record cannot be fetched. A missing or undecodable object record means no buildings.
  Result<std::optional<LandblockRecords>> load(std::uint16_t landblock);
  // The same, with the warnings appended to `warnings` instead of logged, for a caller that logs
  // them itself in its own order.
  Result<std::optional<LandblockRecords>> load(std::uint16_t landblock, std::vector<std::string>& warnings);
  // The placement rule over records from `load`.
  std::vector<SceneryPlacement> place(const LandblockRecords& records);

  const DatDirCheck& dats() const;
  const Region& region() const;
  std::uint32_t region_did() const;
  BakeMode mode() const;
  // The run's scene and footprint lookups over the portal archive.
  SceneryLookups& lookups();

 private:
  struct State;
  explicit BakeSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace marrowvale
