/*
 * Gives the process one stderr logger and routes the libraries' records into it. Logger and sink
 * live in a single static built on first use, so records can be written before init_logging.
 * Settings are worked out from the flag and the environment texts; install_logger then puts the
 * colour mode on the sink and the level on both the logger and the library side. A record that
 * passes the logger's level runs the hook, then the formatter with its two custom flags.
 */
#include "command_log.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include "marrowvale/common/log.hpp"

namespace marrowvale {

namespace {

std::string_view trim_blanks(std::string_view s) {
  constexpr std::string_view blanks = " \n\r\t";
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The level text the filter gives our target, if any. Mirrors spdlog's reading of SPDLOG_LEVEL:
// the last directive naming a target wins, even when its level turns out to be unknown.
std::optional<std::string> target_directive(std::string_view filter, std::string_view target) {
  // An empty filter, or one above 512 characters, counts as having no directive, so the flag's
  // level stands.
  if (filter.empty() || filter.size() > 512) return std::nullopt;
  // For target "stravik", the filter "debug,stravik=info,stravik=loud" gives "loud": the first
  // token has no "=" and is skipped, and the later match overwrites the earlier one.
  std::optional<std::string> found;
  while (!filter.empty()) {
    const std::size_t comma = filter.find(',');
    const std::string_view token = filter.substr(0, comma);
    filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
    const std::size_t eq = token.find('=');
    if (eq == std::string_view::npos) continue;  // a global level: the flag decides that one
    if (trim_blanks(token.substr(0, eq)) == target) found = std::string(trim_blanks(token.substr(eq + 1)));
  }
  return found;
}

// spdlog's from_str answers off for a name it does not know, so off counts only when the text says
// so: "OFF" is lowered and accepted, while "loud" gives nothing.
std::optional<spdlog::level::level_enum> level_from_text(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto level = spdlog::level::from_str(text);
  if (level == spdlog::level::off && text != "off") return std::nullopt;
  return level;
}

// The names are all five characters wide, which keeps the column after them aligned; err and
// critical both take the default, ERROR.
class PaddedLevelName final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name = "ERROR";
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO "; break;
      case spdlog::level::warn: name = "WARN "; break;
      default: break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<PaddedLevelName>(); }
};

// A record is one line, whatever its message embeds: an error's frames, which the field reader
// separates by line feeds, continue on the same line after "; ". Anything reading the log line
// by line then sees every record whole and nothing without the record's prefix.
class OneLineMessage final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // A message of a, b and c on three lines comes out as "a; b; c"; a final line feed leaves a
    // trailing "; ".
    std::string_view text(msg.payload.data(), msg.payload.size());
    for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n')) {
      dest.append(text.data(), text.data() + nl);
      constexpr std::string_view kSeparator = "; ";
      dest.append(kSeparator.data(), kSeparator.data() + kSeparator.size());
      text.remove_prefix(nl + 1);
    }
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<OneLineMessage>(); }
};

using StderrSink = spdlog::sinks::ansicolor_stderr_sink_mt;

// Clears whatever a command draws on the terminal's last line before a record takes it.
class HookedSink final : public StderrSink {
 public:
  using StderrSink::StderrSink;
  std::function<void()> before;

 protected:
  void log(const spdlog::details::log_msg& msg) override {
    // The hook must not log through this logger at an enabled level: that record would arrive here
    // and call the hook again without end.
    if (before) before();
    StderrSink::log(msg);
  }
};

// The sink outlives a change of logger: init_logging may swap the logger for one with another
// name, while formatter, colour mode and hook stay with the sink.
struct Installed {
  std::shared_ptr<HookedSink> sink;
  std::shared_ptr<spdlog::logger> logger;
};

Installed& installed() {
  static Installed state = [] {
    auto sink = std::make_shared<HookedSink>(spdlog::color_mode::automatic);
    sink->set_formatter(make_log_formatter());
    auto logger = std::make_shared<spdlog::logger>(std::string(kLogTarget), sink);
    logger->set_level(spdlog::level::warn);
    return Installed{std::move(sink), std::move(logger)};
  }();
  return state;
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return spdlog::level::trace;
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warn: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Off: break;
  }
  return spdlog::level::off;
}

// Not an exact inverse of to_spdlog: critical becomes Error, which maps back to err.
LogLevel from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return LogLevel::Trace;
    case spdlog::level::debug: return LogLevel::Debug;
    case spdlog::level::info: return LogLevel::Info;
    case spdlog::level::warn: return LogLevel::Warn;
    case spdlog::level::err:
    case spdlog::level::critical: return LogLevel::Error;
    default: return LogLevel::Off;
  }
}

}  // namespace

LogSettings log_settings(bool verbose, std::string_view filter, std::string_view color, std::string_view target) {
  LogSettings settings;
  settings.level = verbose ? spdlog::level::info : spdlog::level::warn;
  if (auto directive = target_directive(filter, target)) {
    // An unknown level name leaves the level chosen by the flag in place.
    if (auto level = level_from_text(*directive)) settings.level = *level;
  }
  // Any other text, "auto" included, keeps the automatic default; the comparison is
  // case-sensitive.
  if (color == "always") {
    settings.color = spdlog::color_mode::always;
  } else if (color == "never") {
    settings.color = spdlog::color_mode::never;
  }
  return settings;
}

LogSettings environment_log_settings(std::string_view command, bool verbose) {
  // getenv gives null for an unset variable, and a string_view must not be built from null, hence
  // the empty text below.
  const char* filter = std::getenv(kLogFilterEnv);
  const char* color = std::getenv(kLogColorEnv);
  return log_settings(verbose, filter ? filter : "", color ? color : "", command);
}

void init_logging(std::string_view command, const LogSettings& settings) {
  Installed& state = installed();
  // A spdlog logger keeps the name it was constructed with, so a new name needs a new logger on
  // the same sink. A reference taken earlier from logger() belongs to the replaced one and has to
  // be fetched again.
  if (state.logger->name() != command) {
    state.logger = std::make_shared<spdlog::logger>(std::string(command), state.sink);
  }
  // Must follow the swap: a fresh logger starts at spdlog's own default level, not at the one in
  // the settings.
  install_logger(settings);
}

void init_logging(std::string_view command, bool verbose) {
  init_logging(command, environment_log_settings(command, verbose));
}

void install_logger(const LogSettings& settings) {
  Installed& state = installed();
  state.sink->set_color_mode(settings.color);
  state.logger->set_level(settings.level);
  // The message is passed as an argument to "{}" so that braces inside it are not read as a
  // format. logger() is looked up for each record, so the route still holds after the logger is
  // replaced.
  set_log_sink([](LogLevel level, std::string_view message) { logger().log(to_spdlog(level), "{}", message); },
               from_spdlog(settings.level));
}

void set_before_record(std::function<void()> hook) { installed().sink->before = std::move(hook); }

spdlog::logger& logger() { return *installed().logger; }
bool info_enabled() { return logger().should_log(spdlog::level::info); }
bool debug_enabled() { return logger().should_log(spdlog::level::debug); }

std::unique_ptr<spdlog::formatter> make_log_formatter() {
  // Both flags are added before set_pattern, which compiles the pattern with the flags known by
  // then. The time type is UTC because the pattern ends the timestamp with a literal Z.
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
  // Colour, when on, marks the level name only.
  formatter->add_flag<PaddedLevelName>('*').add_flag<OneLineMessage>('&').set_pattern(
      "[%Y-%m-%dT%H:%M:%SZ %^%*%$ %n] %&");
  return formatter;
}

}  // namespace marrowvale
