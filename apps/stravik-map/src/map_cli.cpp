#include "map_cli.hpp"

#include <algorithm>
#include <charconv>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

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
constexpr const char* kWorldHelp = "Also draw `world.png`: one tile per landblock, terrain and planting density";
constexpr const char* kPxPerMetreHelp = "Pixels per metre of a landblock picture, 1 to 16 (a landblock is 192 m)";
constexpr const char* kTilePxHelp = "Pixels per side of a landblock's tile in `world.png`, 1 to 16";
constexpr const char* kVerboseHelp = "Log progress (INFO level) to stderr";

// CLI11's own integer conversion takes hexadecimal and octal prefixes, wraps negative values and
// reads the empty text as zero; a picture size is a plain decimal.
std::optional<std::uint32_t> parse_decimal_in(std::string_view text, std::uint32_t lo, std::uint32_t hi) {
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size() || value < lo || value > hi) return std::nullopt;
  return value;
}

CLI::Validator decimal_in(std::uint32_t lo, std::uint32_t hi) {
  return CLI::Validator(
      [lo, hi](std::string& value) {
        if (parse_decimal_in(value, lo, hi)) return std::string();
        return fmt::format("invalid value `{}`: expected a decimal integer from {} to {}", value, lo, hi);
      },
      "");
}

// The usage line names the required options, so that a usage error shows what a run needs.
class Formatter final : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = get_label("Usage") + ": " + name + " [" + get_label("OPTIONS") + "]";
    for (const CLI::Option* opt : app->get_options([](const CLI::Option* o) { return o->get_required(); })) {
      usage += " " + opt->get_name() + " " + opt->get_type_name();
    }
    return usage + "\n";
  }
};

std::string usage_error(const CLI::App& app, const Formatter& formatter, std::string_view message) {
  return fmt::format("error: {}\n\n{}\nRun with --help for more information.\n", message,
                     formatter.make_usage(&app, app.get_name()));
}

// CLI11 stops at the first missing required option; a user fixing a command line wants them all.
std::string missing_options(const CLI::App& app) {
  std::string message = "the following required options were not provided:";
  for (const CLI::Option* opt : app.get_options([](const CLI::Option* o) { return o->get_required(); })) {
    if (opt->count() == 0) message += "\n  " + opt->get_name() + " " + opt->get_type_name();
  }
  return message;
}

// CLI11 reads "--name=" as a bare "--name" and takes the next argument as the value, so that
// "--px-per-metre= --out dir" would silently swallow "--out". Spell the empty value out instead.
std::vector<std::string> with_empty_values_spelled_out(const CLI::App& app, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size() + 1);
  bool value_expected = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (value_expected || arg == "--") {
      value_expected = false;
      if (arg == "--") {
        out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        break;
      }
      out.push_back(arg);
      continue;
    }
    const std::size_t eq = arg.find('=');
    const CLI::Option* opt = arg.starts_with("--") ? app.get_option_no_throw(arg.substr(0, eq)) : nullptr;
    if (opt == nullptr || opt->get_items_expected_max() == 0) {
      out.push_back(arg);
    } else if (eq == std::string::npos) {
      out.push_back(arg);
      value_expected = true;
    } else if (eq + 1 == arg.size()) {
      out.push_back(arg.substr(0, eq));
      out.emplace_back();
    } else {
      out.push_back(arg);
    }
  }
  return out;
}

}  // namespace

std::expected<MapCli, ParserExit> parse_map_cli(const std::vector<std::string>& args) {
  MapCli cli;
  std::string dat_dir;
  std::string baked;
  std::string out;
  std::string landblocks;
  std::string px_per_metre = std::to_string(cli.px_per_metre);
  std::string tile_px = std::to_string(cli.tile_px);

  CLI::App app(kAbout, "stravik-map");
  const auto formatter = std::make_shared<Formatter>();
  app.formatter(formatter);
  app.set_version_flag("-V,--version", "marrowvale-tools 0.1.0");
  app.add_option("--dat-dir", dat_dir, kDatDirHelp)->type_name("<PATH>")->required();
  app.add_option("--baked", baked, kBakedHelp)->type_name("<DIR>")->required();
  app.add_option("--out", out, kOutHelp)->type_name("<DIR>")->required();
  CLI::Option* landblocks_opt = app.add_option("--landblocks", landblocks, kLandblocksHelp)->type_name("<LB_SPEC>");
  app.add_flag("--world", cli.world, kWorldHelp)->disable_flag_override();
  app.add_option("--px-per-metre", px_per_metre, kPxPerMetreHelp)
      ->type_name("<N>")
      ->capture_default_str()
      ->check(decimal_in(1, kMaxPxPerMetre));
  app.add_option("--tile-px", tile_px, kTilePxHelp)->type_name("<N>")->capture_default_str()->check(decimal_in(1, kMaxTilePx));
  app.add_flag("--verbose", cli.verbose, kVerboseHelp)->disable_flag_override();

  std::vector<std::string> reversed = with_empty_values_spelled_out(app, args);
  std::reverse(reversed.begin(), reversed.end());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return std::unexpected(ParserExit{0, app.help(), ""});
  } catch (const CLI::CallForVersion& e) {
    return std::unexpected(ParserExit{0, std::string(e.what()) + "\n", ""});
  } catch (const CLI::RequiredError&) {
    return std::unexpected(ParserExit{kUsageErrorStatus, "", usage_error(app, *formatter, missing_options(app))});
  } catch (const CLI::Error& e) {
    return std::unexpected(ParserExit{kUsageErrorStatus, "", usage_error(app, *formatter, e.what())});
  }
  cli.dat_dir = std::move(dat_dir);
  cli.baked = std::move(baked);
  cli.out = std::move(out);
  if (landblocks_opt->count() > 0) cli.landblocks = std::move(landblocks);
  cli.px_per_metre = *parse_decimal_in(px_per_metre, 1, kMaxPxPerMetre);
  cli.tile_px = *parse_decimal_in(tile_px, 1, kMaxTilePx);
  return cli;
}

}  // namespace marrowvale::map
