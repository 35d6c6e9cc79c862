#pragma once

// The command line of `stravik-gltf`: long options only, answered by CLI11 as `stravik-map` does.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "marrowvale/scene/gltf_scene.hpp"

namespace marrowvale::gltf {

struct GltfCli {
  std::filesystem::path dat_dir;
  std::filesystem::path baked;
  std::filesystem::path out;
  std::string landblocks;  // exactly as passed; resolved later
  Instancing instancing = Instancing::Extension;
  unsigned subdivide = kDefaultTerrainSubdivision;
  bool subdivide_given = false;  // only a strict bake takes it, which the manifest tells
  bool verbose = false;
};

// `args` are the process arguments without the program name.
std::expected<GltfCli, ParserExit> parse_gltf_cli(const std::vector<std::string>& args);

// The usage error for a check the parser cannot make itself, with the command's usage line.
std::string gltf_usage_error(std::string_view message);

}  // namespace marrowvale::gltf
