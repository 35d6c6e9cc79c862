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

}  // namespace marrowvale::gltf
