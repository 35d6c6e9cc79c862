#pragma once

// Writing a baked directory: one placement file and one sidecar per baked landblock, the
// manifest (manifest.hpp) last, and the lock that keeps two bakes out of one directory.
//
// Threads: one writer per output directory at a time (the lock enforces it across processes too).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marrowvale/baked/format.hpp"
#include "marrowvale/baked/manifest.hpp"
#include "marrowvale/common/error.hpp"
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

// A manifest vouches for every file beside it. Before a run rewrites the first placement file, a
// manifest of other inputs than `inputs` (input_differences), or one that does not parse, is
// removed and the removal made durable, so that a run that fails or is killed part way never
// leaves it vouching for bytes it does not describe. A manifest of the same inputs stays: the run
// rewrites its files byte for byte. Whatever is at the manifest's name and is not a regular file
// is left for the manifest write to fail on.
Result<void> retire_stale_manifest(const std::filesystem::path& out_dir, const BakeInputs& inputs);

// One bake at a time per output directory: two runs writing the same directory at once would leave
// files of both under one run's manifest. The lock is an advisory lock on a descriptor of the
// directory itself, so it leaves no file behind and goes away with the process however it ends.
class OutDirLock {
 public:
  // Fails at once (refused) with "lock {name} `{dir}`", caused by "the directory is being
  // written by another bake" when another run holds it.
  static Result<OutDirLock> take(const std::filesystem::path& out_dir, std::string_view name = "output directory");
  OutDirLock(OutDirLock&&) noexcept;
  OutDirLock& operator=(OutDirLock&&) noexcept;
  ~OutDirLock();

 private:
  explicit OutDirLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Creates `dir` and its missing parents (0777 before the umask); an existing directory is fine.
// Fails with "create {name} `{dir}`" caused by the operating system's error.
Result<void> create_out_dir(const std::filesystem::path& dir, std::string_view name = "output directory");

}  // namespace marrowvale
