/*
 * Binds each option to a variable, has parse_command_line fill them from the arguments, and moves
 * the results into a Cli. The landblock, region and mode texts pass through unconverted, so a
 * malformed one is reported later by prepare_run. The throttle is the exception: it is checked
 * during parsing and turned into a number here. A ParserExit from the parser ends the call at once
 * and goes back to the caller as the unexpected value.
 */
#include "cli.hpp"
#include "marrowvale/common/version.hpp"

#include <fmt/format.h>
#include <limits>

#include <CLI/CLI.hpp>

namespace marrowvale {

namespace {

constexpr const char* kAbout = "Bake AC procedural scenery to explicit per-LB JSONL placement lists (Phase B.3)";

constexpr const char* kDatDirHelp =
    "Directory containing the three retail base DATs: `client_portal.dat`, `client_cell_1.dat`, "
    "`client_local_English.dat`. MUST be retail-clean — the pre-flight rejects sibling `custom_textures/` / "
    "`iter-*/` / `*.wbproj` and any modder-allocated record IDs";
constexpr const char* kLandblocksHelp =
    "Landblock spec. One of: - hex LB id: `0xA9B4` - inclusive range: `0xA3AE..0xAFBA` (row-major over "
    "256-cell grid) - file list: `@<path>` reads one hex id per line";
constexpr const char* kRegionDidHelp =
    "Region DID. Defaults to `0x13000000` (Dereth). The default is kept as text: as a number it would be "
    "shown and read back in decimal (318767104), losing the hexadecimal form DIDs are written in";
constexpr const char* kOutHelp =
    "Output directory. Created if missing. Will contain one `<lbHex>.scenery.jsonl` per landblock plus a "
    "`bake-source.sha256` sidecar";
constexpr const char* kThrottleHelp =
    "Per-LB sleep in milliseconds. Default 0 (no throttling). Useful for sharing CPU on long bakes";
constexpr const char* kVerboseHelp =
    "Emit progress logs (INFO level) to stderr. Without this flag only WARN + ERROR surface";
// These mode names are plain text to the parser; bake_mode_from_str decides later which ones are
// accepted, so the two have to agree.
constexpr const char* kModeHelp =
    "Bake mode. `ace-compat` (default) replays the reference server's scenery loader bit-for-bit — "
    "triangle-plane Z + no slope check — for 1:1 client/server agreement with servers built on it. `strict` "
    "is the renderer-friendly variant: bilinear Z (matches `marrowvale-world`'s player physics) and slope "
    "rejection ON. The mode appears in `bake-source.sha256` so downstream consumers can refuse a mode they "
    "don't expect";

}  // namespace

std::expected<Cli, ParserExit> parse_cli(const std::vector<std::string>& args) {
  Cli cli;
  std::string dat_dir;
  std::string out;
  // Stays as it is when the option is absent, so it must itself be a decimal that the conversion
  // at the end accepts.
  std::string throttle_ms = "0";

  // The options keep references to `cli` and the local strings, which therefore have to outlive
  // the parse.
  CLI::App app(kAbout, "marrowvale-tools");
  app.set_version_flag("-V,--version", fmt::format("marrowvale-tools {}", kVersion));
  app.add_option("--dat-dir", dat_dir, kDatDirHelp)->type_name("<PATH>")->required();
  app.add_option("--landblocks", cli.landblocks, kLandblocksHelp)->type_name("<LB_SPEC>")->required();
  // The default shown in the help is read from the bound variable at this call, so changing it in
  // Cli changes the help too.
  app.add_option("--region-did", cli.region_did, kRegionDidHelp)->type_name("<DID>")->capture_default_str();
  app.add_option("--out", out, kOutHelp)->type_name("<DIR>")->required();
  app.add_option("--throttle-ms", throttle_ms, kThrottleHelp)
      ->type_name("<THROTTLE_MS>")
      ->capture_default_str()
      ->check(decimal_in(0, std::numeric_limits<std::uint64_t>::max()));
  // Makes `--verbose=false` an error; the flag is either given or left out.
  app.add_flag("--verbose", cli.verbose, kVerboseHelp)->disable_flag_override();
  app.add_option("--mode", cli.mode, kModeHelp)->type_name("<MODE>")->capture_default_str();

  if (auto exit = parse_command_line(app, args)) return std::unexpected(std::move(*exit));
  cli.dat_dir = std::move(dat_dir);
  cli.out = std::move(out);
  // Dereferenced without a test, which relies on the option's check having used the same bounds, 0
  // to the largest 64-bit value.
  cli.throttle_ms = *parse_decimal(throttle_ms, 0, std::numeric_limits<std::uint64_t>::max());
  return cli;
}

}  // namespace marrowvale
