#pragma once

// The command line of `stravik-verify`, answered by CLI11 as `stravik`'s is.

#include <expected>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "verify.hpp"

namespace marrowvale {

struct VerifyCli {
  VerifyOptions options;
  bool verbose = false;
};

// `args` are the process arguments without the program name. `--rebake` without `--dat-dir` is a
// usage error.
std::expected<VerifyCli, ParserExit> parse_verify_cli(const std::vector<std::string>& args);

}  // namespace marrowvale
