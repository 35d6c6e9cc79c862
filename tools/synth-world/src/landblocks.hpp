#pragma once

// The cell archive's landblocks: terrain words and heights drawn from fields over global vertex
// coordinates (so neighbouring landblocks agree on their shared edge), buildings and static
// objects, and the interior cells that make up most of a real cell archive.

#include <cstdint>
#include <optional>

#include "catalogue.hpp"
#include "marrowvale/dat/landblock.hpp"

namespace marrowvale::synth {

// Height byte and terrain word of global vertex (gx, gy), gx and gy from 0 to 2040.
class TerrainField {
 public:
  TerrainField(std::uint64_t seed, const Catalogue& catalogue) : seed_(seed), catalogue_(catalogue) {}

  std::uint8_t height(std::uint32_t gx, std::uint32_t gy) const;
  std::uint16_t word(std::uint32_t gx, std::uint32_t gy) const;

 private:
  std::uint32_t noise(std::uint64_t salt, std::uint32_t gx, std::uint32_t gy, std::uint32_t spacing) const;
  bool on_road(std::uint32_t gx, std::uint32_t gy) const;

  std::uint64_t seed_;
  const Catalogue& catalogue_;
};

// Everything the cell archive holds for one landblock. Each landblock draws from its own stream
// of the seed, so its records do not depend on which other landblocks are generated.
struct LandblockRecords {
  CellLandblock terrain;
  // Absent for a landblock without buildings, objects or interior cells.
  std::optional<LandblockInfo> info;
  std::uint32_t env_cells = 0;
};

LandblockRecords make_landblock(std::uint64_t seed, const TerrainField& field, const Catalogue& catalogue,
                                std::uint16_t lb);

// Adds the landblock's terrain record, its object record when it has one, and its interior cells
// (opaque bytes of the right shape and size); about a third of them stored compressed.
DatResult<void> add_landblock(ArchiveWriter& cell, std::uint64_t seed, const LandblockRecords& records,
                              std::uint16_t lb);

}  // namespace marrowvale::synth
