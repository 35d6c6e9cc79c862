#pragma once

// The archive directory must hold the three retail archives and nothing a modding tool leaves
// behind: the manifest claims the output is the scenery of exactly these retail files.

#include <filesystem>
#include <string>
#include <string_view>

#include <optional>

#include "marrowvale/common/error.hpp"
#include "marrowvale/dat/archives.hpp"
#include "marrowvale/dat/database.hpp"

namespace marrowvale {

struct DatDirCheck {
  DatDatabase portal;
  DatDatabase cell;
  // Nothing when the check was told not to hash.
  std::optional<ArchiveHashes> hashes;
};

struct DatDirCheckOptions {
  bool hash_archives = true;
  // Lets a directory with a modding tool's traces pass: for a world that is not retail's.
  bool allow_modded = false;
};

// Refuses directories that are not retail-clean; on success the portal and cell archives stay
// open for the run and, unless told otherwise, all three archives are fingerprinted.
// Messages name the directory as `name` ("--dat-dir `…` is not a directory" for a command).
Result<DatDirCheck> check_dat_dir(const std::filesystem::path& dat_dir, std::string_view name = "archive directory",
                                  DatDirCheckOptions options = {});

// The three archives' SHA-256, in turn, as the pre-flight takes them.
Result<ArchiveHashes> hash_archives(const std::filesystem::path& dat_dir);

// A record id in the ranges modding tools allocate: top byte 0x01..=0x78, second byte 0xFF.
constexpr bool is_modder_allocated(std::uint32_t id) {
  const std::uint32_t top = id >> 24;
  return top >= 0x01 && top <= 0x78 && ((id >> 16) & 0xFF) == 0xFF;
}

}  // namespace marrowvale
