#pragma once

// Records the bake never reads but a real install is full of: textures and surfaces in the portal
// archive, interior cells in the cell archive, string tables in the local archive. They give the
// archives their real size, so hashing them and walking their directories costs what it costs on
// a real install. Their bytes are cheap noise from the generator's stream.

#include <cstdint>
#include <functional>
#include <vector>

#include "marrowvale/dat/error.hpp"
#include "marrowvale/datwriter/archive_writer.hpp"
#include "rng.hpp"

namespace marrowvale::synth {

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v);
// `n` bytes that look incompressible.
void append_noise(Rng& r, std::vector<std::uint8_t>& out, std::size_t n);
// A size in [smallest, smallest << octaves), spread evenly over the octaves (log-uniform-ish).
std::uint32_t log_size(Rng& r, std::uint32_t smallest, int octaves);

// Called now and then with the archive's size so far.
using Progress = std::function<void(std::uint64_t bytes)>;

// Texture-, palette- and surface-class records until the portal archive holds `target` bytes.
DatResult<void> add_portal_filler(ArchiveWriter& portal, std::uint64_t seed, std::uint64_t target,
                                  const Progress& progress);
// String tables until the local archive holds `target` bytes.
DatResult<void> add_local_strings(ArchiveWriter& local, std::uint64_t seed, std::uint64_t target);

}  // namespace marrowvale::synth
