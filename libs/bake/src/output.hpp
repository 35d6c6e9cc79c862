#pragma once

// The files a bake leaves in its output directory: one placement file and one sidecar per baked
// landblock, and the manifest naming what the whole directory was baked from.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fd.hpp"
#include "marrowvale/bake/baked_dir.hpp"
#include "marrowvale/bake/error.hpp"
#include "marrowvale/bake/format.hpp"
#include "marrowvale/bake/run.hpp"
#include "marrowvale/stravik/bake_mode.hpp"
#include "marrowvale/stravik/placement.hpp"

namespace marrowvale {

// Which landblocks may have a sidecar in the output directory. A sidecar from an earlier run has
// to go before its placement file is rewritten, and asking the file system about every landblock
// costs about as much as writing a small file; one listing of the directory at the start, kept up
// to date by the run's own writes, spares that for every landblock that has none.
class SidecarLedger {
 public:
  // Every landblock may have one.
  SidecarLedger() = default;
  // Lists `out_dir` once. If it cannot be listed, every landblock may have one.
  static SidecarLedger scan(const std::filesystem::path& out_dir);
  bool may_exist(std::uint16_t landblock) const { return possible_[landblock]; }
  void mark(std::uint16_t landblock) { possible_[landblock] = true; }

 private:
  std::vector<bool> possible_ = std::vector<bool>(65536, true);
};

// Writes the placement file (one JSON line per placement, in order), then its sidecar with the
// SHA-256 of the bytes on disk: those the writes took when it is a regular file, those read back
// when it is anything else. Returns the placement file's path. A failure part way
// leaves no new sidecar, so a sidecar never vouches for bytes that were not all written.
Result<std::filesystem::path> write_landblock_files(const std::filesystem::path& out_dir, std::uint16_t landblock,
                                                    std::span<const SceneryPlacement> placements,
                                                    SidecarLedger& ledger);
// The same, for a directory that may hold any sidecar.
Result<std::filesystem::path> write_landblock_files(const std::filesystem::path& out_dir, std::uint16_t landblock,
                                                    std::span<const SceneryPlacement> placements);

struct ManifestFacts {
  std::string portal_hash;
  std::string cell_hash;
  std::string local_hash;
  std::uint32_t region_did = 0;
  std::uint64_t baked = 0;
  std::uint64_t skipped = 0;
  BakeMode mode = BakeMode::AceCompat;
};

// The seven "key\tvalue\n" lines of the manifest.
std::string format_manifest(const ManifestFacts& facts);

// A manifest vouches for every file beside it. Before a run rewrites the first placement file, a
// manifest that names other archives, another tool version, region or mode than `facts` (its first
// six lines) is removed and the removal made durable, so that a run that fails or is killed part
// way never leaves it vouching for bytes it does not describe. A manifest of the same inputs stays:
// the run rewrites its files byte for byte. Whatever is at the manifest's name and is not a regular
// file is left for the manifest write to fail on.
Result<void> retire_stale_manifest(const std::filesystem::path& out_dir, const ManifestFacts& facts);

// Replaces the manifest in one step: the text goes to a temporary file in the same directory that
// is then renamed over the manifest, so a reader never sees a half-written one.
Result<void> write_manifest(const std::filesystem::path& out_dir, std::string_view text);

}  // namespace marrowvale
