#pragma once

// The bake after start-up: pre-flight of the archive directory, then every selected landblock,
// then the manifest and the summary line.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "marrowvale/bake/error.hpp"
#include "marrowvale/dat/landblock.hpp"
#include "marrowvale/stravik/bake_mode.hpp"
#include "marrowvale/stravik/placement.hpp"

namespace marrowvale {

struct OutDirLock;

struct RunConfig {
  std::filesystem::path dat_dir;
  std::vector<std::uint16_t> landblocks;  // in selection order, never sorted or deduplicated
  std::uint32_t region_did = 0x13000000;
  std::filesystem::path out;  // already created by start-up
  std::uint64_t throttle_ms = 0;
  bool verbose = false;
  BakeMode mode = BakeMode::AceCompat;
  // Taken by start-up right after creating `out`; a run given none takes it itself.
  std::shared_ptr<const OutDirLock> out_lock;
};

// Locks the output directory unless start-up did, runs the pre-flight and the bake; on success the manifest and the summary line are written.
Result<void> bake_run(const RunConfig& config);

// The ground rectangle of every building whose model has a footprint, in building order. Only the
// heading (rotation about the vertical axis) of a building's frame is applied.
std::vector<FootprintBox> building_footprints(std::span<const BuildInfo> buildings, SceneryLookups& lookups);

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
