#pragma once

// The three archives of a world, as an archive directory holds them and a manifest records them.

#include <array>
#include <string>
#include <string_view>

namespace marrowvale {

// The name in the archive directory, and the shorter name messages use.
struct ArchiveFile {
  std::string_view file_name;
  std::string_view label;
};
// In the manifest's order.
inline constexpr std::array<ArchiveFile, 3> kArchiveFiles{{
    {"client_portal.dat", "portal.dat"},
    {"client_cell_1.dat", "cell.dat"},
    {"client_local_English.dat", "local.dat"},
}};

// SHA-256 of each archive as 64 lower-case hexadecimal digits, as a manifest records them.
struct ArchiveHashes {
  std::string portal;
  std::string cell;
  std::string local;
  friend bool operator==(const ArchiveHashes&, const ArchiveHashes&) = default;
};

}  // namespace marrowvale
