#pragma once

// Progress of a long drawing run: with --verbose an info record every 1,000 landblocks, and on a
// terminal a bar on standard error with the rate and the time left (never on a pipe or a file,
// where it would only be noise).

#include <chrono>
#include <cstdint>
#include <string>

namespace marrowvale::map {

class Progress {
 public:
  // `what` names the work in the log records ("landblock pictures", "world.png").
  Progress(std::string what, std::uint64_t total, bool verbose);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // One landblock done.
  void step();
  // Clears the bar, so that what follows starts on a clean line.
  void finish();

  // "[#####-----]  1234/65025 LBs  8123 LB/s  7 s left", `width` characters of bar.
  static std::string bar_text(std::uint64_t done, std::uint64_t total, double seconds, int width);

 private:
  void draw();

  std::string what_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  bool verbose_;
  bool bar_;
  bool bar_shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace marrowvale::map
