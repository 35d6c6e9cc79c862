#include "marrowvale/common/library_log.hpp"

#include <atomic>
#include <memory>

namespace marrowvale {

namespace {

// The level is read on every would-be record, so it sits apart from the sink in an atomic.
std::atomic<int> g_level{static_cast<int>(LogLevel::Off)};

LogSink& sink() {
  static LogSink installed;
  return installed;
}

}  // namespace

void set_log_sink(LogSink s, LogLevel level) {
  sink() = std::move(s);
  g_level.store(static_cast<int>(sink() ? level : LogLevel::Off), std::memory_order_release);
}

bool log_enabled(LogLevel level) {
  return level != LogLevel::Off && static_cast<int>(level) >= g_level.load(std::memory_order_acquire);
}

void log_record(LogLevel level, std::string_view message) {
  if (log_enabled(level)) sink()(level, message);
}

}  // namespace marrowvale
