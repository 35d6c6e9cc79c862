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
#include "marrowvale/bake/world.hpp"
#include "marrowvale/dat/landblock.hpp"
#include "marrowvale/dat/region.hpp"
#include "marrowvale/stravik/bake_mode.hpp"
#include "marrowvale/stravik/engine.hpp"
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
  // Pre-flights `dat_dir` (the archive checks and hashes of a bake), lets `check_archives` see the
  // hashes, then reads the region record.
  static Result<BakeSession> open(const std::filesystem::path& dat_dir, const WorldOptions& options);

  BakeSession(BakeSession&&) noexcept;
  BakeSession& operator=(BakeSession&&) noexcept;
  ~BakeSession();

  // How a terrain record that the archive has but cannot hand over counts.
  enum class FetchFailure {
    Skip,     // as a landblock without one: the bake's own reading
    Damaged,  // as an error of kind Damaged
  };
  // The landblock's terrain and building footprints; nothing when its terrain record is not in
  // the cell archive. A missing or undecodable object record means no buildings, with a warning:
  // logged, or appended to `warnings` for a caller that logs them itself in its own order.
  Result<std::optional<LandblockRecords>> load(std::uint16_t landblock, FetchFailure fetch_failure,
                                               std::vector<std::string>* warnings = nullptr);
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
