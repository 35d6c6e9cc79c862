/*
 * Table-driven checks of the command's logging: how a verbose flag, a filter string and a colour
 * word become settings, how one record turns into text, and how the installed level drives the
 * enabled queries. The settings and formatter tests use only values they build themselves. The
 * logger test changes state that outlasts it, so it installs default settings again at its end.
 */
#include "command_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <spdlog/details/log_msg.h>

namespace marrowvale {
namespace {

namespace lvl = spdlog::level;
using spdlog::color_mode;

// Rows whose expected value gives only a level leave the colour at the LogSettings default, which
// must equal automatic for them to pass.
struct SettingsCase {
  bool verbose;
  std::string filter;
  std::string color;
  LogSettings expected;
};

TEST(LogSettings, TheFlagSetsTheGlobalLevelAndTargetDirectivesOverrideIt) {
  // The directive has 13 characters, so 500 commas make 513. Extra commas alone do no harm, as the
  // `,,stravik=info,,` row shows, so only the length can turn the result to warn.
  const std::string padded_to_513 = "stravik=info," + std::string(500, ',');
  // Without a usable stravik directive the flag alone decides: info when true, warn when false. A
  // bare `info` or `error` changes nothing, while `stravik=warn` overrides a true flag.
  const SettingsCase cases[] = {
      {false, "", "", {lvl::warn, color_mode::automatic}},
      {true, "", "", {lvl::info, color_mode::automatic}},
      {false, "info", "", {lvl::warn}},
      {true, "error", "", {lvl::info}},
      {false, "stravik=info", "", {lvl::info}},
      {false, "info,stravik=debug", "", {lvl::debug}},
      {true, "stravik=warn", "", {lvl::warn}},
      {true, "stravik=err", "", {lvl::err}},
      {false, "stravik=warning", "", {lvl::warn}},
      {false, "stravik=trace", "", {lvl::trace}},
      {true, "stravik=off", "", {lvl::off}},
      {false, " stravik = DEBUG ", "", {lvl::debug}},
      {false, ",,stravik=info,,", "", {lvl::info}},
      {false, "STRAVIK=debug", "", {lvl::warn}},  // target names are case-sensitive
      {false, "other=debug", "", {lvl::warn}},
      {true, "stravik=bogus", "", {lvl::info}},
      {false, "stravik=debug,stravik=bogus", "", {lvl::warn}},  // spdlog keeps the last directive per target
      {false, "stravik", "", {lvl::warn}},                      // a bare name is a (bad) global level
      {false, padded_to_513, "", {lvl::warn}},                  // spdlog ignores overlong filters
      {false, "", "always", {lvl::warn, color_mode::always}},
      {false, "", "never", {lvl::warn, color_mode::never}},
      {false, "", "auto", {lvl::warn, color_mode::automatic}},
      {false, "", "ALWAYS", {lvl::warn, color_mode::automatic}},
      {false, "", "yes", {lvl::warn, color_mode::automatic}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_settings(c.verbose, c.filter, c.color), c.expected)
        << "verbose=" << c.verbose << " filter=" << c.filter << " color=" << c.color;
  }
}

TEST(LogFormat, OneUtcLinePerRecordWithThePaddedUpperCaseLevel) {
  using namespace std::chrono;
  // The 999 milliseconds must be cut off, not rounded up: the expected text stays at second 24.
  const auto when = sys_days{year{2026} / 12 / 13} + hours{14} + minutes{10} + seconds{24} + milliseconds{999};
  const std::pair<lvl::level_enum, std::string> cases[] = {
      {lvl::err, "[2026-12-13T14:10:24Z ERROR stravik] message\n"},
      {lvl::warn, "[2026-12-13T14:10:24Z WARN  stravik] message\n"},
      {lvl::info, "[2026-12-13T14:10:24Z INFO  stravik] message\n"},
      {lvl::debug, "[2026-12-13T14:10:24Z DEBUG stravik] message\n"},
  };
  const auto formatter = make_log_formatter();
  for (const auto& [level, line] : cases) {
    const spdlog::details::log_msg msg(time_point_cast<spdlog::log_clock::duration>(when), {}, "stravik", level,
                                       "message");
    spdlog::memory_buf_t out;
    formatter->format(msg, out);
    EXPECT_EQ(std::string(out.data(), out.size()), line);
  }
}

// An embedded error's frames are separated by line feeds; a reader of the log line by line must
// still see one whole record.
TEST(LogFormat, LineBreaksInAMessageContinueOnTheSameLine) {
  // Each line feed becomes `; `, even at the very start, so two feeds in a message give two
  // separators. Only the feed that ends the record remains.
  const std::pair<std::string, std::string> cases[] = {
      {"LB 0x2022: LandblockInfo 0x2022FFFE parse failed: Binary read error: failed to fill whole buffer at 0x4\n"
       "While parsing field 'num_cells' in LandblockInfo at 0x4",
       "LB 0x2022: LandblockInfo 0x2022FFFE parse failed: Binary read error: failed to fill whole buffer at 0x4; "
       "While parsing field 'num_cells' in LandblockInfo at 0x4"},
      {"outer\nmiddle\ninner", "outer; middle; inner"},
      {"\nfirst line empty", "; first line empty"},
      {"no break at all", "no break at all"},
      {"", ""},
  };
  using namespace std::chrono;
  const auto when = time_point_cast<spdlog::log_clock::duration>(sys_days{year{2026} / 12 / 13} + 14h + 10min + 24s);
  const auto formatter = make_log_formatter();
  for (const auto& [message, written] : cases) {
    // log_msg holds a view of the message, so the string in cases must stay alive until format has
    // run.
    const spdlog::details::log_msg msg(when, {}, "stravik", lvl::warn, message);
    spdlog::memory_buf_t out;
    formatter->format(msg, out);
    EXPECT_EQ(std::string(out.data(), out.size()), "[2026-12-13T14:10:24Z WARN  stravik] " + written + "\n");
  }
}

TEST(Logger, EnabledQueriesFollowTheInstalledLevel) {
  EXPECT_EQ(logger().name(), "stravik");
  // The booleans are the expected answers for info and debug. Installing info enables the first
  // query only, and debug enables both.
  const std::tuple<lvl::level_enum, bool, bool> cases[] = {
      {lvl::warn, false, false},
      {lvl::info, true, false},
      {lvl::debug, true, true},
  };
  for (const auto& [level, info, debug] : cases) {
    install_logger({level, color_mode::never});
    EXPECT_EQ(info_enabled(), info);
    EXPECT_EQ(debug_enabled(), debug);
  }
  // The last row left the level at debug, which later tests in the same process would otherwise
  // inherit.
  install_logger({});
}

}  // namespace
}  // namespace marrowvale
