#pragma once

// The portal archive's working content: the region, its scenes and the models they place. It is
// the same for every landblock selection and every size, so a demo world and a full world of one
// seed bake to the same placements on the landblocks they share.

#include <cstdint>
#include <vector>

#include "marrowvale/dat/error.hpp"
#include "marrowvale/dat/region.hpp"
#include "marrowvale/datwriter/archive_writer.hpp"

namespace marrowvale::synth {

inline constexpr std::uint32_t kRegionId = 0x13000000;

// What the landblock generator needs to know about the catalogue.
struct Catalogue {
  std::vector<std::uint32_t> building_models;  // mostly with footprints, a few without
  std::vector<std::uint32_t> stab_models;
  // Per terrain type: how many scene slots its list has (a word's slot is chosen below this).
  std::vector<std::uint32_t> scene_slots;
};

// How thickly the scenes are planted. Sparse draws the same chances as dense, then gives each
// template half its frequency and nearly every one a slope range, so a bake places about half as
// much and the strict mode's slope test turns a real share away.
enum class Density { Dense, Sparse };

// Generates the region, the scenes and the models of `seed` and adds them to `portal`; about a
// third of them stored compressed.
DatResult<Catalogue> add_catalogue(ArchiveWriter& portal, std::uint64_t seed, Density density = Density::Dense);

}  // namespace marrowvale::synth
