#include "cli.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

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
constexpr const char* kModeHelp =
    "Bake mode. `ace-compat` (default) replays the reference server's scenery loader bit-for-bit — "
    "triangle-plane Z + no slope check — for 1:1 client/server agreement with servers built on it. `strict` "
    "is the renderer-friendly variant: bilinear Z (matches `marrowvale-world`'s player physics) and slope "
    "rejection ON. The mode appears in `bake-source.sha256` so downstream consumers can refuse a mode they "
    "don't expect";

// CLI11's own integer conversion takes hexadecimal and octal prefixes, wraps negative values,
// saturates on overflow and reads the empty text as zero; a sleep length is plain decimal only.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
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

// The arguments as CLI11 should see them, or the usage error they already are.
// CLI11 reads "--name=" as a bare "--name" and takes the next argument as the value, so that
// "--landblocks= --out dir" would silently swallow "--out": the empty value is spelled out instead.
// It also reads "--verbose=true", "--verbose={}" and "--verbose=" as the bare flag while refusing
// "--verbose=1" and "--verbose=false": a flag declared to take no value (no flag override) refuses
// every "=" form alike here, with the parser's own message.
std::expected<std::vector<std::string>, std::string> prepared_args(const CLI::App& app,
                                                                   const std::vector<std::string>& args) {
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
    const bool flag = opt != nullptr && opt->get_items_expected_max() == 0;
    if (flag && opt->get_disable_flag_override() && eq != std::string::npos) {
      return std::unexpected(CLI::ArgumentMismatch::FlagOverride(arg.substr(2, eq - 2)).what());
    }
    if (opt == nullptr || flag) {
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

std::expected<Cli, ParserExit> parse_cli(const std::vector<std::string>& args) {
  Cli cli;
  std::string dat_dir;
  std::string out;
  std::string throttle_ms = "0";

  CLI::App app(kAbout, "marrowvale-tools");
  const auto formatter = std::make_shared<Formatter>();
  app.formatter(formatter);
  app.set_version_flag("-V,--version", "marrowvale-tools 0.1.0");
  app.add_option("--dat-dir", dat_dir, kDatDirHelp)->type_name("<PATH>")->required();
  app.add_option("--landblocks", cli.landblocks, kLandblocksHelp)->type_name("<LB_SPEC>")->required();
  app.add_option("--region-did", cli.region_did, kRegionDidHelp)->type_name("<DID>")->capture_default_str();
  app.add_option("--out", out, kOutHelp)->type_name("<DIR>")->required();
  app.add_option("--throttle-ms", throttle_ms, kThrottleHelp)
      ->type_name("<THROTTLE_MS>")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& value) {
            if (parse_decimal_u64(value)) return std::string();
            return fmt::format("invalid value `{}`: expected a decimal integer from 0 to {}", value,
                               std::numeric_limits<std::uint64_t>::max());
          },
          ""));
  app.add_flag("--verbose", cli.verbose, kVerboseHelp)->disable_flag_override();
  app.add_option("--mode", cli.mode, kModeHelp)->type_name("<MODE>")->capture_default_str();

  auto prepared = prepared_args(app, args);
  if (!prepared) {
    return std::unexpected(ParserExit{kUsageErrorStatus, "", usage_error(app, *formatter, prepared.error())});
  }
  std::vector<std::string> reversed = std::move(*prepared);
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
  cli.out = std::move(out);
  cli.throttle_ms = *parse_decimal_u64(throttle_ms);
  return cli;
}

}  // namespace marrowvale
