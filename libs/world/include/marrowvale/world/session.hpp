#pragma once

// One opened world: the pre-flighted archives, the region record and the caches that live as long
// as it. World and the bake run both read landblocks through it, so that each sees exactly the
// records and footprints the other does. The bake's way in: World answers one landblock at a time
// for anyone, a session lets a run keep one thread's lookups, choose how an unreadable terrain
// record counts and log a landblock's warnings in its own order.
//
// Threads: load(), place() and objects() may run on any number of threads at once, each with
// lookups of its own (make_lookups); the caches behind them are shared.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "marrowvale/common/error.hpp"
#include "marrowvale/dat/landblock.hpp"
#include "marrowvale/dat/region.hpp"
#include "marrowvale/stravik/bake_mode.hpp"
#include "marrowvale/stravik/engine.hpp"
#include "marrowvale/world/caches.hpp"
#include "marrowvale/world/world.hpp"

namespace marrowvale {

struct DatDirCheck;

// What the placement rule reads of one landblock besides the region and the caches.
struct LandblockRecords {
  std::uint16_t landblock = 0;
  CellLandblock terrain;
  // Ground rectangles of the buildings whose models have a footprint, in building order.
  std::vector<FootprintBox> footprints;
};

// The ground rectangle of every building whose model has a footprint, in building order; nothing
// in place of one without. Only the heading (rotation about the vertical axis) of a building's
// frame is applied.
std::vector<std::optional<FootprintBox>> building_footprints(std::span<const BuildInfo> buildings,
                                                             SceneryLookups& lookups);

class BakeSession {
 public:
  // Pre-flights `dat_dir` (the archive checks of a bake, and its hashes unless
  // `options.hash_archives` is off), lets `check_archives` see the hashes, then reads the region
  // record.
  static Result<BakeSession> open(const std::filesystem::path& dat_dir, const WorldOptions& options);

  BakeSession(BakeSession&&) noexcept;
  BakeSession& operator=(BakeSession&&) noexcept;
  ~BakeSession();

  // Lookups over the shared caches for one thread: each keeps the records it has met at hand.
  CachedLookups make_lookups() const;

  // How a terrain record that the archive has but cannot hand over counts.
  enum class FetchFailure {
    Skip,     // as a landblock without one: the bake's own reading
    Damaged,  // as an error of kind Damaged
  };
  // The landblock's terrain and building footprints; nothing when its terrain record is not in
  // the cell archive. A read the operating system fails is always an error (kind io), whatever
  // the policy: it says nothing of the record. A missing or undecodable object record means no buildings, with a warning:
  // logged, or appended to `warnings` for a caller that logs them itself in its own order.
  Result<std::optional<LandblockRecords>> load(std::uint16_t landblock, FetchFailure fetch_failure,
                                               CachedLookups& lookups,
                                               std::vector<std::string>* warnings = nullptr) const;
  // The placement rule over records from `load`; an error when the operating system failed a read
  // of a scene or model, since the placements would then be incomplete.
  Result<std::vector<SceneryPlacement>> place(const LandblockRecords& records, CachedLookups& lookups) const;
  // The landblock's object record as data; empty lists without one, Damaged when it does not decode.
  Result<LandblockObjects> objects(std::uint16_t landblock, CachedLookups& lookups) const;

  // The pre-flighted archives, for the world library's own use.
  const DatDirCheck& dats() const;
  // The archives' hashes; nothing when the session was opened without hashing.
  const std::optional<ArchiveHashes>& hashes() const;
  const Region& region() const;
  std::uint32_t region_did() const;
  BakeMode mode() const;

 private:
  struct State;
  explicit BakeSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace marrowvale
