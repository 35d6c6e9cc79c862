#pragma once

// The run of `stravik-gltf`: check that the bake belongs to the archives, have the scene library
// build the file, log what it found, write the file in one step.

#include <filesystem>
#include <string_view>

#include "gltf_cli.hpp"
#include "marrowvale/common/error.hpp"

namespace marrowvale::gltf {

// Installs the logger and writes the file the command line asks for; the exit status (0, or 2
// for --subdivide given for an ace-compat bake) or the error that ends the run with status 1.
Result<int> run_gltf(const GltfCli& cli);

// Writes `bytes` to a new file beside `path` and renames it over `path`, so that no reader sees
// half a file and whatever was at `path` (a link, a FIFO) is replaced, never written through.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace marrowvale::gltf
