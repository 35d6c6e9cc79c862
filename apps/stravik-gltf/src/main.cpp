/*
 * Passes the parser and the run to the shared command_main.
 */
#include "command_line.hpp"
#include "gltf_cli.hpp"
#include "gltf_run.hpp"

int main(int argc, char** argv) {
  return marrowvale::command_main(argc, argv, marrowvale::gltf::parse_gltf_cli, marrowvale::gltf::run_gltf);
}
