#pragma once

// The archive directory must hold the three retail archives and nothing a modding tool leaves
// behind: the manifest claims the output is the scenery of exactly these retail files.

#include <filesystem>
#include <string>
#include <string_view>

#include "marrowvale/bake/error.hpp"
#include "marrowvale/dat/database.hpp"

namespace marrowvale {

struct DatDirCheck {
  DatDatabase portal;
  DatDatabase cell;
  std::string portal_hash;
  std::string cell_hash;
  std::string local_hash;
};

// Refuses directories that are not retail-clean; on success the portal and cell archives stay
// open for the run and all three archives are fingerprinted.
// Messages name the directory as `name` ("--dat-dir `…` is not a directory" for a command).
Result<DatDirCheck> check_dat_dir(const std::filesystem::path& dat_dir, std::string_view name = "archive directory");

// A record id in the ranges modding tools allocate: top byte 0x01..=0x78, second byte 0xFF.
constexpr bool is_modder_allocated(std::uint32_t id) {
  const std::uint32_t top = id >> 24;
  return top >= 0x01 && top <= 0x78 && ((id >> 16) & 0xFF) == 0xFF;
}

}  // namespace marrowvale
