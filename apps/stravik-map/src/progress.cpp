/*
 * Counts finished landblocks and reports them in two independent ways: log records when verbose,
 * and a bar redrawn in place on a terminal. The bar shares standard error with the logger, so a
 * hook clears it before a record and a later step draws it again. bar_shown_ tells whether there
 * is a bar to clear.
 */
#include "progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "command_log.hpp"

namespace marrowvale::map {

namespace {

constexpr std::uint64_t kLogEvery = 1000;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

Progress::Progress(std::string what, std::uint64_t total, bool verbose)
    : what_(std::move(what)),
      total_(total),
      verbose_(verbose),
      bar_(::isatty(STDERR_FILENO) == 1 && total > 1),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {
  // A record written while the bar is up would share its line.
  if (bar_) set_before_record([this] { finish(); });
}

Progress::~Progress() {
  finish();
  // The hook captured this object's address, so it has to be removed before the object is gone.
  if (bar_) set_before_record({});
}

void Progress::step() {
  ++done_;
  if (verbose_ && done_ % kLogEvery == 0 && info_enabled()) {
    logger().info("progress: {}/{} landblocks drawn for {}", done_, total_, what_);
  }
  if (bar_) {
    const auto now = std::chrono::steady_clock::now();
    // The last step draws even within the 100 ms, so the bar reaches the full count.
    if (now - last_draw_ >= kRedrawEvery || done_ == total_) {
      last_draw_ = now;
      draw();
    }
  }
}

void Progress::finish() {
  if (bar_shown_) std::fputs("\r\033[K", stderr);
  bar_shown_ = false;
}

void Progress::draw() {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::fputs(("\r\033[K" + bar_text(done_, total_, seconds, 30)).c_str(), stderr);
  std::fflush(stderr);
  bar_shown_ = true;
}

// For example, 50 of 200 in 10 s at width 20 gives 5 filled and 15 empty places, 5 LB/s and 150 /
// 5 = 30 s left.
std::string Progress::bar_text(std::uint64_t done, std::uint64_t total, double seconds, int width) {
  const double fraction = total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
  const int filled = static_cast<int>(fraction * width);
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  std::string left = "?";
  // The min keeps the unsigned subtraction from wrapping when done has passed total.
  if (rate > 0) left = fmt::format("{:.0f} s left", std::ceil(static_cast<double>(total - std::min(done, total)) / rate));
  return fmt::format("[{}{}] {}/{} LBs  {:.0f} LB/s  {}", std::string(static_cast<std::size_t>(filled), '#'),
                     std::string(static_cast<std::size_t>(width - filled), '-'), done, total, rate, left);
}

}  // namespace marrowvale::map
