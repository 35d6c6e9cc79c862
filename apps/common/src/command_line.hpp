#pragma once

// How every command of the project reads its command line with CLI11: long options, usage errors
// with status 2 and a usage line naming the required options, every missing option named at once,
// integers as plain decimals only, and no value slipped past a flag or taken from the next option.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "marrowvale/common/error.hpp"

namespace marrowvale {

// The parser answered the command line itself: help or version (status 0, text for standard
// output) or a usage error (status 2, message and usage for standard error).
struct ParserExit {
  int status = 0;
  std::string out;
  std::string err;
};

inline constexpr int kUsageErrorStatus = 2;

// A plain decimal from `lo` to `hi`. CLI11's own integer conversion takes hexadecimal and octal
// prefixes, wraps negative values, saturates on overflow and reads the empty text as zero.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t lo, std::uint64_t hi);

// Refuses what `parse_decimal` refuses, with "invalid value `{text}`: expected a decimal integer
// from {lo} to {hi}".
CLI::Validator decimal_in(std::uint64_t lo, std::uint64_t hi);

// Parses `args` (the process arguments without the program name) into `app`. Nothing when the
// options were read; otherwise what the command answers instead of running.
std::optional<ParserExit> parse_command_line(CLI::App& app, const std::vector<std::string>& args);

// The usage error the command gives for `message`, for checks the parser cannot make itself.
std::string usage_error(const CLI::App& app, std::string_view message);

// The main() of every command: `parse` reads the arguments (without the program name) into the
// command's options or answers them itself (help, version, usage error: its texts and status);
// `run` then does the work and gives the exit status, or an error whose report goes to standard
// error with status 1.
template <class Parse, class Run>
int command_main(int argc, char** argv, Parse parse, Run run) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto cli = parse(args);
  if (!cli) {
    std::fputs(cli.error().out.c_str(), stdout);
    std::fputs(cli.error().err.c_str(), stderr);
    return cli.error().status;
  }
  Result<int> status = run(*cli);
  if (!status) {
    std::fputs(status.error().report().c_str(), stderr);
    return 1;
  }
  return *status;
}

}  // namespace marrowvale
