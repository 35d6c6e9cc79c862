#pragma once

// The command line of `stravik-map`: long options only, answered by CLI11 as `stravik` does.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace marrowvale::map {

// Beyond these a picture stops being a picture and becomes a memory problem: a landblock at 16
// px/m is 3072 pixels wide, the world at 16 px per tile 4080.
inline constexpr std::uint32_t kMaxPxPerMetre = 16;
inline constexpr std::uint32_t kMaxTilePx = 16;

struct MapCli {
  std::filesystem::path dat_dir;
  std::filesystem::path baked;
  std::filesystem::path out;
  std::optional<std::string> landblocks;  // exactly as passed; resolved later
  bool world = false;
  std::uint32_t px_per_metre = 4;
  std::uint32_t tile_px = 4;
  bool verbose = false;
};

// `args` are the process arguments without the program name.
std::expected<MapCli, ParserExit> parse_map_cli(const std::vector<std::string>& args);

}  // namespace marrowvale::map
