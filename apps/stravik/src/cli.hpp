#pragma once

// The command line of `stravik`: long options only, answered by CLI11.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace marrowvale {

struct Cli {
  std::filesystem::path dat_dir;
  std::string landblocks;  // exactly as passed; resolved later
  std::string region_did = "0x13000000";
  std::filesystem::path out;
  std::uint64_t throttle_ms = 0;
  bool verbose = false;
  std::string mode = "ace-compat";
};

// `args` are the process arguments without the program name.
std::expected<Cli, ParserExit> parse_cli(const std::vector<std::string>& args);

}  // namespace marrowvale
