#pragma once

// The bake as it is now. The viewer draws from one snapshot at a time: the manifest, the list of
// placement files and the World as they were when the snapshot was taken, with caches of its own.
// A change in the baked directory or the archive directory retires the snapshot at once, and a
// new one is taken once the directory has been quiet for a moment, so that a tile is never drawn
// from a mix of two bakes and never cached across a change.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/baked/manifest.hpp"
#include "marrowvale/common/error.hpp"
#include "viewer.hpp"
#include "world_source.hpp"

namespace marrowvale::view {

// How long the directories must be quiet after a change before the bake is read again, and how
// often a bake that cannot be served yet (being written, refused) is looked at again.
inline constexpr std::chrono::milliseconds kSettleTime{250};
inline constexpr std::chrono::milliseconds kRecheckTime{1000};
// A directory that never stays quiet is still read again this long after its first change.
inline constexpr std::chrono::milliseconds kSettleLimit{1500};
// Archives the system failed to read are tried again after kRecheckTime, then twice as long each
// time, up to this.
inline constexpr std::chrono::milliseconds kRetryLimit{60'000};

struct BakeWatchOptions {
  std::filesystem::path dat_dir;
  std::filesystem::path baked;
  std::uint64_t cache_bytes = 0;
};

// Watches the baked directory and the archive directory for as long as it lives (one thread of
// its own, asleep while nothing changes) and hands out the current snapshot to any thread.
class BakeWatch final : public BakeSource {
 public:
  // Takes the first snapshot. Fails as a fresh start of the viewer must: an unreadable manifest
  // ("check --baked …"), archives other than the bake's, an archive directory that is none.
  static Result<std::unique_ptr<BakeWatch>> open(BakeWatchOptions options);
  ~BakeWatch() override;
  BakeWatch(const BakeWatch&) = delete;
  BakeWatch& operator=(const BakeWatch&) = delete;

  std::shared_ptr<const BakeSnapshot> current() const override;

 private:
  explicit BakeWatch(BakeWatchOptions options);
  void watch();
  void add_watches();
  // Drains the inotify queue; true when something changed.
  bool read_events();
  std::shared_ptr<const BakeSnapshot> take_snapshot();
  void publish(std::shared_ptr<const BakeSnapshot> snapshot);

  BakeWatchOptions options_;
  int inotify_ = -1;
  int stop_ = -1;  // eventfd: the destructor's wake-up
  int baked_watch_ = -1;
  int dat_watch_ = -1;
  bool archives_changed_ = false;
  std::shared_ptr<SharedWorld> world_;
  // The last opening of the archives that failed, for the bake's record of them then.
  struct FailedOpen {
    BakeInputs inputs;
    std::string reason;
    bool system = false;  // the system failed a read (kind io), rather than the archives differing
    std::chrono::milliseconds wait{0};
    std::chrono::steady_clock::time_point retry_at;
  };
  std::optional<FailedOpen> failed_;
  mutable std::mutex mutex_;
  std::shared_ptr<const BakeSnapshot> current_;
  std::thread thread_;
};

}  // namespace marrowvale::view
