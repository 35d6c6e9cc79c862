#pragma once

// A bake into a directory, as the `stravik` command runs it: the pre-flight, every selected
// landblock's placement file and sidecar, then the manifest. The command line, the log's format
// and the summary's wording are the caller's.
//
// Threads: one bake per output directory at a time (the lock enforces it across processes too).
// A bake reads ahead on a second thread of its own; its log records all reach the sink from the
// calling thread, in landblock order.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marrowvale/baked/writer.hpp"
#include "marrowvale/common/error.hpp"
#include "marrowvale/stravik/bake_mode.hpp"
#include "marrowvale/world/world.hpp"

namespace marrowvale {

struct RunConfig {
  std::filesystem::path dat_dir;
  std::vector<std::uint16_t> landblocks;  // in selection order, never sorted or deduplicated
  std::uint32_t region_did = kDefaultRegionDid;
  std::filesystem::path out;  // must exist
  std::uint64_t throttle_ms = 0;  // a pause after each landblock
  bool log_progress = false;      // an info record every 25 landblocks
  BakeMode mode = BakeMode::AceCompat;
  // How messages name the two directories; a command passes its flags.
  std::string dat_dir_name = "archive directory";
  std::string out_name = "output directory";
  // Taken by the caller right after creating `out`; a run given none takes it itself.
  std::shared_ptr<const OutDirLock> out_lock;
};

struct RunSummary {
  std::vector<std::uint64_t> counts;  // placements per baked landblock, in selection order
  std::uint64_t skipped = 0;          // landblocks without a terrain record
};

// Locks the output directory unless the caller did, runs the pre-flight and the bake, then writes
// the manifest. A landblock whose terrain record cannot be fetched is skipped with a warning.
// Before anything is written, a directory whose manifest records other archives, region or mode
// and which holds placement files this selection does not rewrite is refused (Refused): "refuse to
// mix two bakes in {out_name} `{out}`", caused by how many such files there are, one of them, and
// what to do instead.
Result<RunSummary> bake_run(const RunConfig& config);

struct DistributionSummary {
  std::uint64_t min = 0;
  std::uint64_t p50 = 0;  // the entry at index n / 2 of the sorted counts
  std::uint64_t max = 0;
  std::uint64_t total = 0;
  std::uint64_t nonzero = 0;
  friend bool operator==(const DistributionSummary&, const DistributionSummary&) = default;
};

// Nothing for an empty list.
std::optional<DistributionSummary> distribution_summary(std::span<const std::uint64_t> counts);

}  // namespace marrowvale
