#pragma once

// The libraries never write to standard output or standard error by itself: its log records
// (a landblock skipped, the pre-flight's hashes, progress) go to the sink the caller installs, and
// nowhere until one is.

#include <functional>
#include <string_view>

namespace marrowvale {

enum class LogLevel { Trace, Debug, Info, Warn, Error, Off };

// One record: its level and its text, without a line feed (a message may embed line feeds, such
// as between an error's frames).
using LogSink = std::function<void(LogLevel level, std::string_view message)>;

// Sends records of `level` and above to `sink`, for the whole process; an empty sink, or
// LogLevel::Off, silences the library again. Install it before other threads call into the
// library: the sink itself is then called from whichever thread logs, so it must be safe to call
// from several threads at once if the caller uses the library from several.
void set_log_sink(LogSink sink, LogLevel level = LogLevel::Warn);

}  // namespace marrowvale
