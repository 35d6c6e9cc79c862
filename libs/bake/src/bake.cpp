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

#include "bake.hpp"
#include "logging.hpp"
#include "marrowvale/bake/baked_dir.hpp"
#include "marrowvale/dat/io_error.hpp"
#include "output.hpp"
#include "session.hpp"

namespace marrowvale {

namespace {

constexpr std::uint64_t kProgressEvery = 25;

// One landblock as read and placed ahead of its writing: the placements, or nothing when its
// terrain record cannot be fetched, or the error that ends the run there.
struct Prepared {
  Result<std::optional<std::vector<SceneryPlacement>>> placements;
  std::size_t footprints = 0;
  std::vector<std::string> warnings;
};

Prepared prepare_landblock(BakeSession& session, std::uint16_t lb) {
  Prepared out{std::nullopt, 0, {}};
  auto records = session.load(lb, BakeSession::FetchFailure::Skip, &out.warnings);
  if (!records) {
    out.placements = std::unexpected(std::move(records).error());
  } else if (!*records) {
    out.warnings.push_back(fmt::format("LB 0x{:04X}: CellLandblock 0x{:08X} not in cell.dat — skipping", lb,
                                       (std::uint32_t{lb} << 16) | 0xFFFF));
  } else {
    out.footprints = (*records)->footprints.size();
    out.placements = session.place(**records);
  }
  return out;
}

// Reads and places landblocks on a thread of its own, a few ahead of the writing, so that the
// placement work overlaps the file system's. Only this thread touches the session (its archives and
// caches) once started. It keeps every message of a landblock for the writer, which logs them in
// landblock order at the point the run reaches that landblock; after an error it prepares nothing
// more, and a run that stops early leaves the rest unread.
class ReadAhead {
 public:
  ReadAhead(BakeSession& session, std::span<const std::uint16_t> landblocks)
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

  void run(const std::stop_token& stop, BakeSession& session, std::span<const std::uint16_t> landblocks) {
    for (const std::uint16_t lb : landblocks) {
      Prepared p = prepare_landblock(session, lb);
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

// mkdir -p, returning errno. The error is the operating system's own for the first directory that
// cannot be made, e.g. ENOTDIR below a regular file.
int make_dirs(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int code = errno;
  if (code == ENOENT) {
    const std::filesystem::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return code;
    if (const int parent_code = make_dirs(parent); parent_code != 0) return parent_code;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    code = errno;
  }
  // Existing directories are fine, including one made by someone else meanwhile; a trailing
  // slash makes mkdir report the same.
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return code;
}

// A manifest vouches for one bake's inputs, so files of two bakes must never share it: the
// manifest this run writes would vouch for files it did not write. A directory whose manifest
// records other inputs is taken over only when this run rewrites every placement file in it. No
// manifest (or one that does not parse) vouches for nothing, and the same inputs rewrite the same
// bytes, so both go on as before.
Result<void> refuse_mixed_bakes(const RunConfig& config, const ManifestFacts& facts) {
  auto earlier = read_manifest(config.out);
  if (!earlier) return {};
  std::vector<std::string> differs;
  if (earlier->archives.portal != facts.portal_hash || earlier->archives.cell != facts.cell_hash ||
      earlier->archives.local != facts.local_hash) {
    differs.emplace_back("other archives");
  }
  if (earlier->region_did != facts.region_did) differs.push_back(fmt::format("region 0x{:08X}", earlier->region_did));
  if (earlier->mode != facts.mode) differs.push_back(fmt::format("{} mode", to_string(earlier->mode)));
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
      Error(fmt::format("it holds {} {} of an earlier bake ({}) that this selection does not rewrite, {} among them; "
                        "bake into a fresh {}, or select landblocks that cover them",
                        left.size(), files, what, placement_file_name(left.front()), config.out_name),
            ErrorKind::Refused)
          .context(fmt::format("refuse to mix two bakes in {} `{}`", config.out_name, config.out.native())));
}

}  // namespace

std::vector<FootprintBox> building_footprints(std::span<const BuildInfo> buildings, SceneryLookups& lookups) {
  std::vector<FootprintBox> boxes;
  for (const BuildInfo& b : buildings) {
    const MeshFootprint* mesh = lookups.mesh(b.model_id);
    if (mesh == nullptr) continue;
    const Quaternion& q = b.frame.orientation;
    const float yaw = 2.0f * atan2f(q.z, q.w);
    float s = 0.0f;
    float c = 0.0f;
    sincosf(yaw, &s, &c);
    // Scaling by exactly 1 changes no coordinate, and the sums and products are the building's own
    // (x·c − y·s) + origin.x and (y·c + x·s) + origin.y up to operand order, which IEEE
    // arithmetic does not see.
    const FootprintBox box = mesh->box(s, c, 1.0f, b.frame.origin.x, b.frame.origin.y);
    boxes.push_back(box);
  }
  return boxes;
}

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

Result<void> create_out_dir(const std::filesystem::path& dir, std::string_view name) {
  if (const int code = make_dirs(dir); code != 0) {
    const ErrorKind kind = code == ENOENT ? ErrorKind::NotFound : ErrorKind::Io;
    return std::unexpected(Error(IoError::from_errno(code).to_string(), kind)
                               .context(fmt::format("create {} `{}`", name, dir.native())));
  }
  return {};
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
  auto session = BakeSession::open(config.dat_dir, options);
  if (!session) return std::unexpected(std::move(session).error());
  const DatDirCheck& dats = session->dats();
  ManifestFacts facts{dats.portal_hash, dats.cell_hash, dats.local_hash, config.region_did, 0, 0, config.mode};
  if (auto r = refuse_mixed_bakes(config, facts); !r) return std::unexpected(std::move(r).error());
  if (auto r = retire_stale_manifest(config.out, facts); !r) return std::unexpected(std::move(r).error());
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

  facts.baked = counts.size();
  facts.skipped = skipped;
  if (auto r = write_manifest(config.out, format_manifest(facts)); !r) return std::unexpected(std::move(r).error());
  return RunSummary{std::move(counts), skipped};
}

}  // namespace marrowvale
