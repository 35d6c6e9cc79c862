/*
 * Binds CLI11 options to local strings and the result's flags, parses, checks the one dependency
 * between options by hand, and only then moves the strings into the result's paths.
 */
#include "verify_cli.hpp"
#include "marrowvale/common/version.hpp"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

namespace marrowvale {

namespace {

constexpr const char* kAbout =
    "Check a baked directory: manifest, sidecars, placement lines, and optionally the archives and a re-bake";
constexpr const char* kBakedHelp = "Baked directory to check, as `stravik --out` left it";
constexpr const char* kDatDirHelp =
    "Directory with the three archives the bake claims to come from; their SHA-256 must equal the manifest's";
constexpr const char* kRebakeHelp =
    "Bake every landblock that has a placement file again in memory, with the manifest's region and mode, "
    "and compare the bytes (needs --dat-dir)";
constexpr const char* kVerboseHelp = "Emit progress logs (INFO level) to stderr";

}  // namespace

std::expected<VerifyCli, ParserExit> parse_verify_cli(const std::vector<std::string>& args) {
  VerifyCli cli;
  std::string baked;
  std::string dat_dir;

  CLI::App app(kAbout, "stravik-verify");
  app.set_version_flag("-V,--version", fmt::format("stravik-verify {}", kVersion));
  app.add_option("--baked", baked, kBakedHelp)->type_name("<DIR>")->required();
  // The handle is kept because its count, zero until parsing has run, tells an absent option from
  // a given one.
  CLI::Option* dat = app.add_option("--dat-dir", dat_dir, kDatDirHelp)->type_name("<PATH>");
  // Without the override disabled, `--rebake=false` would be accepted and leave the flag unset;
  // now it is a parse error.
  app.add_flag("--rebake", cli.options.rebake, kRebakeHelp)->disable_flag_override();
  app.add_flag("--verbose", cli.verbose, kVerboseHelp)->disable_flag_override();

  if (auto exit = parse_command_line(app, args)) return std::unexpected(std::move(*exit));
  // `--baked out --rebake` parses, but the count is 0, so it ends here.
  if (cli.options.rebake && dat->count() == 0) {
    return std::unexpected(ParserExit{kUsageErrorStatus, "", usage_error(app, "--rebake needs --dat-dir <PATH>")});
  }
  cli.options.baked = std::move(baked);
  // Left empty when the option is absent, rather than holding an empty path.
  if (dat->count() != 0) cli.options.dat_dir = std::move(dat_dir);
  return cli;
}

}  // namespace marrowvale
