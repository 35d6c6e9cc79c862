#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "marrowvale/bake/run.hpp"
#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/baked/manifest.hpp"
#include "marrowvale/baked/writer.hpp"
#include "marrowvale/common/library_log.hpp"
#include "marrowvale/world/session.hpp"

namespace marrowvale {

using library_log::debug_enabled;
using library_log::info_enabled;
using library_log::logger;

namespace {

constexpr std::uint64_t kProgressEvery = 25;

// One landblock as read and placed ahead of its writing: the placements, or nothing when its
// terrain record cannot be fetched, or the error that ends the run there.
struct Prepared {
  Result<std::optional<std::vector<SceneryPlacement>>> placements;
  std::size_t footprints = 0;
  std::vector<std::string> warnings;
};

Prepared prepare_landblock(const BakeSession& session, CachedLookups& lookups, std::uint16_t lb) {
  Prepared out{std::nullopt, 0, {}};
  auto records = session.load(lb, BakeSession::FetchFailure::Skip, lookups, &out.warnings);
  if (!records) {
    out.placements = std::unexpected(std::move(records).error());
  } else if (!*records) {
    out.warnings.push_back(missing_terrain_warning(lb));
  } else {
    out.footprints = (*records)->footprints.size();
    auto placed = session.place(**records, lookups);
    if (placed) {
      out.placements = std::move(*placed);
    } else {
      out.placements = std::unexpected(std::move(placed).error());
    }
  }
  return out;
}

// Reads and places landblocks on a thread of its own, a few ahead of the writing, so that the
// placement work overlaps the file system's. Only this thread reads the archives once started. It keeps every message of a landblock for the writer, which logs them in
// landblock order at the point the run reaches that landblock; after an error it prepares nothing
// more, and a run that stops early leaves the rest unread.
class ReadAhead {
 public:
  ReadAhead(const BakeSession& session, std::span<const std::uint16_t> landblocks)
      : thread_([this, &session, landblocks](std::stop_token stop) { run(stop, session, landblocks); }) {}
  ~ReadAhead() {
    {
      // Under the lock, so the thread cannot miss it between testing for it and waiting.
      const std::lock_guard lock(mutex_);
      thread_.request_stop();
    }
    ready_.notify_all();
  }

  // The next landblock's, in selection order.
  Prepared next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty(); });
    Prepared p = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.size() == kRefillAt) ready_.notify_all();
    return p;
  }

 private:
  // The thread, once it finds the queue full, sleeps until it has drained to the refill mark, so
  // that it wakes once per several landblocks rather than once per landblock.
  static constexpr std::size_t kAhead = 16;
  static constexpr std::size_t kRefillAt = kAhead / 2;

  void run(const std::stop_token& stop, const BakeSession& session, std::span<const std::uint16_t> landblocks) {
    CachedLookups lookups = session.make_lookups();
    for (const std::uint16_t lb : landblocks) {
      Prepared p = prepare_landblock(session, lookups, lb);
      const bool failed = !p.placements;
      std::unique_lock lock(mutex_);
      if (queue_.size() == kAhead) {
        ready_.wait(lock, [&] { return queue_.size() <= kRefillAt || stop.stop_requested(); });
      }
      if (stop.stop_requested()) return;
      queue_.push_back(std::move(p));
      if (queue_.size() == 1) ready_.notify_all();
      if (failed) return;
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Prepared> queue_;
  std::jthread thread_;  // last: started once the queue exists, stopped and joined before it goes
};

void throttle(std::uint64_t ms) {
  if (ms == 0) return;
  constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, kLongest)));
}

// A manifest vouches for one bake's inputs, so files of two bakes must never share it: the
// manifest this run writes would vouch for files it did not write. A directory whose manifest
// records other inputs is taken over only when this run rewrites every placement file in it. No
// manifest (or one that does not parse) vouches for nothing, and the same inputs rewrite the same
// bytes, so both go on as before.
Result<void> refuse_mixed_bakes(const RunConfig& config, const BakeInputs& inputs) {
  auto earlier = read_manifest(config.out);
  if (!earlier) return {};
  std::vector<std::string> differs;
  for (const InputDifference& d : input_differences(earlier->inputs(), inputs)) {
    switch (d.what) {
      case InputDifference::What::Archive:
        // One mention for however many archives differ.
        if (differs.empty()) differs.emplace_back("other archives");
        break;
      case InputDifference::What::Region:
        differs.push_back(fmt::format("region {}", d.baked));
        break;
      case InputDifference::What::Mode:
        differs.push_back(fmt::format("{} mode", d.baked));
        break;
    }
  }
  if (differs.empty()) return {};
  auto present = list_placement_files(config.out);
  if (!present) return std::unexpected(std::move(present).error());
  std::vector<std::uint16_t> selected(config.landblocks);
  std::sort(selected.begin(), selected.end());
  std::vector<std::uint16_t> left;
  std::set_difference(present->begin(), present->end(), selected.begin(), selected.end(), std::back_inserter(left));
  if (left.empty()) return {};
  std::string what;
  for (const std::string& d : differs) what += (what.empty() ? "" : ", ") + d;
  const std::string files = left.size() == 1 ? "placement file" : "placement files";
  return std::unexpected(
      Error(ErrorKind::Refused,
            fmt::format("it holds {} {} of an earlier bake ({}) that this selection does not rewrite, {} among them; "
                        "bake into a fresh {}, or select landblocks that cover them",
                        left.size(), files, what, placement_file_name(left.front()), config.out_name))
          .context(fmt::format("refuse to mix two bakes in {} `{}`", config.out_name, config.out.native())));
}

}  // namespace

std::optional<DistributionSummary> distribution_summary(std::span<const std::uint64_t> counts) {
  if (counts.empty()) return std::nullopt;
  DistributionSummary out;
  out.min = counts.front();
  for (const std::uint64_t n : counts) {
    out.min = std::min(out.min, n);
    out.max = std::max(out.max, n);
    out.total += n;
    if (n != 0) ++out.nonzero;
  }
  // The middle value is the one at sorted index size/2. Placement counts are small, so a tally of
  // each count finds it without a sorted copy of a whole world's counts at the end of the run.
  const std::size_t rank = counts.size() / 2;
  if (out.max - out.min < counts.size() / 8) {
    std::vector<std::uint64_t> tally(out.max - out.min + 1, 0);
    for (const std::uint64_t n : counts) ++tally[n - out.min];
    std::size_t seen = 0;
    for (std::size_t v = 0; v < tally.size(); ++v) {
      seen += tally[v];
      if (seen > rank) {
        out.p50 = out.min + v;
        break;
      }
    }
  } else {
    std::vector<std::uint64_t> sorted(counts.begin(), counts.end());
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank), sorted.end());
    out.p50 = sorted[rank];
  }
  return out;
}

Result<RunSummary> bake_run(const RunConfig& config) {
  std::shared_ptr<const OutDirLock> lock = config.out_lock;
  if (!lock) {
    auto taken = OutDirLock::take(config.out, config.out_name);
    if (!taken) return std::unexpected(std::move(taken).error());
    lock = std::make_shared<const OutDirLock>(std::move(*taken));
  }
  WorldOptions options;
  options.region_did = config.region_did;
  options.mode = config.mode;
  options.dat_dir_name = config.dat_dir_name;
  options.hash_archives = true;  // the manifest records them
  auto session = BakeSession::open(config.dat_dir, options);
  if (!session) return std::unexpected(std::move(session).error());
  Manifest manifest;
  manifest.archives = *session->hashes();
  manifest.region_did = config.region_did;
  manifest.mode = config.mode;
  if (auto r = refuse_mixed_bakes(config, manifest.inputs()); !r) return std::unexpected(std::move(r).error());
  if (auto r = retire_stale_manifest(config.out, manifest.inputs()); !r) return std::unexpected(std::move(r).error());
  SidecarLedger sidecars = SidecarLedger::scan(config.out);
  std::vector<std::uint64_t> counts;
  counts.reserve(config.landblocks.size());
  std::uint64_t skipped = 0;
  std::uint64_t processed = 0;

  ReadAhead ahead(*session, config.landblocks);
  for (const std::uint16_t lb : config.landblocks) {
    Prepared p = ahead.next();
    for (const std::string& w : p.warnings) logger().warn("{}", w);
    if (!p.placements) return std::unexpected(std::move(p.placements).error());
    if (const auto& placements = *p.placements) {
      auto path = write_landblock_files(config.out, lb, *placements, sidecars);
      if (!path) return std::unexpected(std::move(path).error());
      if (debug_enabled()) {
        logger().debug("LB 0x{:04X}: {} placements ({} buildings collide-blocking) → {}", lb, placements->size(),
                       p.footprints, path->string());
      }
      counts.push_back(placements->size());
    } else {
      ++skipped;
    }
    throttle(config.throttle_ms);
    ++processed;
    if (config.log_progress && processed % kProgressEvery == 0 && info_enabled()) {
      logger().info("progress: {}/{} LBs baked ({} skipped so far)", processed, config.landblocks.size(), skipped);
    }
  }

  manifest.baked = counts.size();
  manifest.skipped = skipped;
  if (auto r = write_manifest(config.out, manifest); !r) return std::unexpected(std::move(r).error());
  return RunSummary{std::move(counts), skipped};
}

}  // namespace marrowvale
