#pragma once

// The portal archive's working content: the region, its scenes and the models they place. It is
// the same for every landblock selection and every size, so a demo world and a full world of one
// seed bake to the same placements on the landblocks they share.

#include <array>
#include <cstdint>
#include <vector>

#include "marrowvale/dat/error.hpp"
#include "marrowvale/dat/region.hpp"
#include "marrowvale/datwriter/archive_writer.hpp"

namespace marrowvale::synth {

inline constexpr std::uint32_t kRegionId = 0x13000000;

// What the models look like. Random ones are point clouds whose only use is to cost the bake
// what a real install's models cost it; shaped ones (shapes.hpp) can be drawn and judged by eye,
// and their world stands its buildings and objects on the ground.
enum class Models { Random, Shaped };

// What the landblock generator needs to know about the catalogue.
struct Catalogue {
  Models models = Models::Random;
  // The region's height of each height byte.
  std::array<float, 256> height_table{};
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
DatResult<Catalogue> add_catalogue(ArchiveWriter& portal, std::uint64_t seed, Density density = Density::Dense,
                                   Models models = Models::Random);

}  // namespace marrowvale::synth
