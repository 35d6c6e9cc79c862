#pragma once

// The scenery of a world in process: open a directory of the three archives with a region and a
// mode, then bake any landblock to its placement list in memory. These are the placements the
// `stravik` command writes, in the same order; `placement_line` gives each the very text of its
// line in a placement file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "marrowvale/bake/error.hpp"
#include "marrowvale/stravik/bake_mode.hpp"
#include "marrowvale/stravik/placement.hpp"

namespace marrowvale {

// SHA-256 of each archive as 64 lower-case hexadecimal digits, taken when the world was opened.
struct ArchiveHashes {
  std::string portal;
  std::string cell;
  std::string local;
  friend bool operator==(const ArchiveHashes&, const ArchiveHashes&) = default;
};

class BakeSession;

class Baker {
 public:
  // Runs the bake's pre-flight over `dat_dir` (retail-clean directory, the three archives opened
  // and hashed) and reads the region record. Fails with the same error chains as the command.
  static Result<Baker> open(const std::filesystem::path& dat_dir, std::uint32_t region_did = 0x13000000,
                            BakeMode mode = BakeMode::AceCompat);

  Baker(Baker&&) noexcept;
  Baker& operator=(Baker&&) noexcept;
  ~Baker();

  // The landblock's placements in generation order; nothing when its terrain record is not in the
  // cell archive (the command skips such a landblock). Fails only on a terrain record that cannot
  // be decoded. Records read once are kept for later landblocks.
  Result<std::optional<std::vector<SceneryPlacement>>> bake(std::uint16_t landblock);

  const ArchiveHashes& hashes() const;
  std::uint32_t region_did() const;
  BakeMode mode() const;

 private:
  explicit Baker(BakeSession session);
  std::unique_ptr<BakeSession> session_;
  ArchiveHashes hashes_;
};

// The placement's line in a placement file, line feed included.
std::string placement_line(const SceneryPlacement& placement);

}  // namespace marrowvale
