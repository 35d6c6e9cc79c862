#pragma once

// The bake after start-up: pre-flight of the archive directory, then every selected landblock,
// then the manifest and the summary line.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "error.hpp"
#include "marrowvale/stravik/bake_mode.hpp"

namespace marrowvale {

struct RunConfig {
  std::filesystem::path dat_dir;
  std::vector<std::uint16_t> landblocks;  // in selection order, never sorted or deduplicated
  std::uint32_t region_did = 0x13000000;
  std::filesystem::path out;  // already created by start-up
  std::uint64_t throttle_ms = 0;
  bool verbose = false;
  BakeMode mode = BakeMode::AceCompat;
};

// Runs the pre-flight and the bake; on success the manifest and the summary line are written.
Result<void> bake_run(const RunConfig& config);

}  // namespace marrowvale
