/*
 * Declares the map command's options, lets CLI11 parse them and moves the results into a MapCli.
 * Paths, the landblock text and the two numbers are first bound to local strings, which are
 * converted only once parse_command_line has reported no exit. The flags are bound to the struct
 * directly.
 */
#include "map_cli.hpp"
#include "marrowvale/common/version.hpp"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

namespace marrowvale::map {

namespace {

constexpr const char* kAbout = "Draw a baked directory over the terrain it came from, as PNG pictures";

constexpr const char* kDatDirHelp =
    "Directory with the three archives the bake was made from; their SHA-256 must match the bake's manifest";
constexpr const char* kBakedHelp = "Directory written by `stravik`: placement files and `bake-source.sha256`";
constexpr const char* kOutHelp = "Output directory for the pictures; created if missing";
constexpr const char* kLandblocksHelp =
    "Landblocks to draw, in `stravik`'s syntax (`0xA9B4`, `0xA3AE..0xA4AF`, `@list.txt`). Default: every "
    "landblock with a placement file, or none with --world";
constexpr const char* kWorldHelp =
    "Also draw `world.png`: one tile per landblock (--tile-px), terrain and planting density. Landblock pictures "
    "are then drawn only for --landblocks";
constexpr const char* kPxPerMetreHelp =
    "Pixels per metre of a landblock picture, 1 to 16 (a landblock is 192 m); `world.png` is scaled by --tile-px";
constexpr const char* kTilePxHelp = "Pixels per side of a landblock's tile in `world.png`, 1 to 16";
constexpr const char* kVerboseHelp = "Log progress (INFO level) to stderr";

}  // namespace

std::expected<MapCli, ParserExit> parse_map_cli(const std::vector<std::string>& args) {
  MapCli cli;
  std::string dat_dir;
  std::string baked;
  std::string out;
  std::string landblocks;
  // Both strings start from the struct's defaults, so an omitted option still leaves text that
  // converts below, and capture_default_str has a value to show in the help.
  std::string px_per_metre = std::to_string(cli.px_per_metre);
  std::string tile_px = std::to_string(cli.tile_px);

  CLI::App app(kAbout, "stravik-map");
  app.set_version_flag("-V,--version", fmt::format("stravik-map {}", kVersion));
  app.add_option("--dat-dir", dat_dir, kDatDirHelp)->type_name("<PATH>")->required();
  app.add_option("--baked", baked, kBakedHelp)->type_name("<DIR>")->required();
  app.add_option("--out", out, kOutHelp)->type_name("<DIR>")->required();
  CLI::Option* landblocks_opt = app.add_option("--landblocks", landblocks, kLandblocksHelp)->type_name("<LB_SPEC>");
  // With the override disabled, a value such as --world=false is refused.
  app.add_flag("--world", cli.world, kWorldHelp)->disable_flag_override();
  app.add_option("--px-per-metre", px_per_metre, kPxPerMetreHelp)
      ->type_name("<N>")
      ->capture_default_str()
      ->check(decimal_in(1, kMaxPxPerMetre));
  app.add_option("--tile-px", tile_px, kTilePxHelp)->type_name("<N>")->capture_default_str()->check(decimal_in(1, kMaxTilePx));
  app.add_flag("--verbose", cli.verbose, kVerboseHelp)->disable_flag_override();

  if (auto exit = parse_command_line(app, args)) return std::unexpected(std::move(*exit));
  cli.dat_dir = std::move(dat_dir);
  cli.baked = std::move(baked);
  cli.out = std::move(out);
  // An omitted option leaves the optional empty, which the run takes as its own default choice;
  // the text alone could not tell that from an empty value.
  if (landblocks_opt->count() > 0) cli.landblocks = std::move(landblocks);
  // Dereferenced without a test, which relies on decimal_in having held the text to these bounds
  // during the parse and on the default 4 lying within them. The bounds in both places must stay
  // equal.
  cli.px_per_metre = static_cast<std::uint32_t>(*parse_decimal(px_per_metre, 1, kMaxPxPerMetre));
  cli.tile_px = static_cast<std::uint32_t>(*parse_decimal(tile_px, 1, kMaxTilePx));
  return cli;
}

}  // namespace marrowvale::map
