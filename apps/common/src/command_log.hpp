#pragma once

// A command's one logger: standard error, one line per record,
// "[2026-12-13T14:10:24Z WARN  stravik] message" (UTC, level padded to five characters, the
// command's name as the record's target). A line break inside a message, such as between an
// embedded error's frames, is written as "; ". The libraries' records come through it too.

#include <functional>
#include <memory>
#include <string_view>

#include <spdlog/common.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>

namespace marrowvale {

// The bake's records carry this target; per-target filters name it.
inline constexpr std::string_view kLogTarget = "stravik";
// Filter in spdlog's own syntax: "level", "target=level" or a comma-separated mix of both.
inline constexpr const char* kLogFilterEnv = "SPDLOG_LEVEL";
// "auto" (the default: colour on a terminal that supports it), "always" or "never".
inline constexpr const char* kLogColorEnv = "STRAVIK_LOG_COLOR";

struct LogSettings {
  spdlog::level::level_enum level = spdlog::level::warn;
  spdlog::color_mode color = spdlog::color_mode::automatic;
  friend bool operator==(const LogSettings&, const LogSettings&) = default;
};

// The level of target `target`: a per-target directive for it in `filter` wins; otherwise info
// with `verbose` and warn without. A global level in `filter` never counts: the flag owns it.
// Malformed directives and unknown level names are ignored, as spdlog itself does.
LogSettings log_settings(bool verbose, std::string_view filter, std::string_view color,
                         std::string_view target = kLogTarget);

// The settings `command` runs with: --verbose and both environment settings.
LogSettings environment_log_settings(std::string_view command, bool verbose);

// Names the logger after `command`, installs `settings` and routes the libraries' records to
// it. Called once, before any other work; the second form takes the settings from the environment.
void init_logging(std::string_view command, const LogSettings& settings);
void init_logging(std::string_view command, bool verbose);
void install_logger(const LogSettings& settings);

// Runs before every record is written, e.g. to clear a progress bar off the line; empty for none.
void set_before_record(std::function<void()> hook);

// The logger; usable before init_logging (at warn level, colour automatic).
spdlog::logger& logger();
bool info_enabled();
bool debug_enabled();

// The line layout, exposed so that it can be checked against fixed timestamps.
std::unique_ptr<spdlog::formatter> make_log_formatter();

}  // namespace marrowvale
