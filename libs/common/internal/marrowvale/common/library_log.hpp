#pragma once

// The libraries' side of their log: records are formatted only when the installed sink wants
// their level, then handed to it. The helpers live in their own namespace: a command has a logger
// of its own, and two definitions of one name would leave the linker to pick one for everybody.

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "marrowvale/common/log.hpp"

namespace marrowvale {

bool log_enabled(LogLevel level);
void log_record(LogLevel level, std::string_view message);

class LibraryLog {
 public:
  template <class... Args>
  void warn(fmt::format_string<Args...> f, Args&&... args) const {
    emit(LogLevel::Warn, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void info(fmt::format_string<Args...> f, Args&&... args) const {
    emit(LogLevel::Info, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void debug(fmt::format_string<Args...> f, Args&&... args) const {
    emit(LogLevel::Debug, f, std::forward<Args>(args)...);
  }
  void info(std::string_view message) const {
    if (log_enabled(LogLevel::Info)) log_record(LogLevel::Info, message);
  }

 private:
  template <class... Args>
  static void emit(LogLevel level, fmt::format_string<Args...> f, Args&&... args) {
    if (!log_enabled(level)) return;
    log_record(level, fmt::format(f, std::forward<Args>(args)...));
  }
};

namespace library_log {
inline LibraryLog logger() { return {}; }
inline bool info_enabled() { return log_enabled(LogLevel::Info); }
inline bool debug_enabled() { return log_enabled(LogLevel::Debug); }
}  // namespace library_log

}  // namespace marrowvale
