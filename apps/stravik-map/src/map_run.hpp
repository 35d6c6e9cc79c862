#pragma once

// The run of `stravik-map`: check that the bake belongs to the archives, then draw one picture
// at a time, each from a placement file streamed through the baked-directory library's reader.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "map_cli.hpp"
#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/common/error.hpp"
#include "marrowvale/world/world.hpp"
#include "marrowvale/draw/layers.hpp"

namespace marrowvale::map {

using namespace marrowvale::draw;

// Installs the logger and draws what the command line asks for. A placement file that cannot be
// read is reported on standard error as an error report "read {path}" caused by what is wrong
// ("line {n}: …") and the run goes on
// with the next picture; so is a landblock picture's terrain record that cannot be read, with the
// archive reader's report. The result is whether every file and record could be read.
Result<bool> run_map(const MapCli& cli);

// "0xA9B4.png"
std::string picture_file_name(std::uint16_t landblock);

// Why a landblock picture was not drawn; `terrain_record` when it was the landblock's terrain
// record that could not be read, which the run counts apart from placement files.
struct PictureFailure {
  Error error;
  bool terrain_record = false;
};

// Draws landblock `landblock` from its placement file in `baked` into `png`. Nothing, and no file,
// when its terrain record is not in the archives (with a warning). The count of
// placements drawn otherwise. A placement file that cannot be read, or a line that is not a
// placement, fails (Damaged) with "read {path}" caused by the reader's error ("line {n}: …"); a
// terrain record that is there but cannot be read fails (Damaged) as the world reports it.
std::expected<std::optional<std::uint64_t>, PictureFailure> draw_landblock_picture(World& world,
                                                            const std::filesystem::path& baked, std::uint16_t landblock,
                                                            const MapTransform& t, const std::filesystem::path& png);

// Draws world.png from every placement file of `listed` (ascending, as list_placement_files gives
// them) that lies on the 255 × 255 world grid. A file that cannot be read is reported as by run_map
// and leaves its tile without a density; returns how many there were.
Result<std::uint64_t> draw_world_picture(World& world, const std::filesystem::path& baked,
                                const std::vector<std::uint16_t>& listed, const WorldTransform& t, bool verbose,
                                const std::filesystem::path& png);

}  // namespace marrowvale::map
