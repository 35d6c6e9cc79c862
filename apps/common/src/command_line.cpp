#include "command_line.hpp"

#include <algorithm>
#include <charconv>
#include <expected>

#include <fmt/format.h>

namespace marrowvale {

namespace {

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

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t lo, std::uint64_t hi) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end || value < lo || value > hi) return std::nullopt;
  return value;
}

CLI::Validator decimal_in(std::uint64_t lo, std::uint64_t hi) {
  return CLI::Validator(
      [lo, hi](std::string& value) {
        if (parse_decimal(value, lo, hi)) return std::string();
        return fmt::format("invalid value `{}`: expected a decimal integer from {} to {}", value, lo, hi);
      },
      "");
}

std::string usage_error(const CLI::App& app, std::string_view message) {
  const Formatter formatter;
  return fmt::format("error: {}\n\n{}\nRun with --help for more information.\n", message,
                     formatter.make_usage(&app, app.get_name()));
}

std::optional<ParserExit> parse_command_line(CLI::App& app, const std::vector<std::string>& args) {
  app.formatter(std::make_shared<Formatter>());
  auto prepared = prepared_args(app, args);
  if (!prepared) return ParserExit{kUsageErrorStatus, "", usage_error(app, prepared.error())};
  // CLI11 takes a vector of arguments last first.
  std::vector<std::string> reversed = std::move(*prepared);
  std::reverse(reversed.begin(), reversed.end());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return ParserExit{0, app.help(), ""};
  } catch (const CLI::CallForVersion& e) {
    return ParserExit{0, std::string(e.what()) + "\n", ""};
  } catch (const CLI::RequiredError&) {
    return ParserExit{kUsageErrorStatus, "", usage_error(app, missing_options(app))};
  } catch (const CLI::Error& e) {
    return ParserExit{kUsageErrorStatus, "", usage_error(app, e.what())};
  }
  return std::nullopt;
}

}  // namespace marrowvale
