#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "bake.hpp"
#include "logging.hpp"
#include "output.hpp"
#include "session.hpp"

namespace marrowvale {

namespace {

constexpr std::uint64_t kProgressEvery = 25;

struct Run {
  const RunConfig& config;
  BakeSession& session;
  SidecarLedger& sidecars;
};

// The landblock's placement count, or nothing when its terrain record cannot be fetched.
Result<std::optional<std::uint64_t>> bake_landblock(const Run& run, std::uint16_t lb) {
  auto records = run.session.load(lb);
  if (!records) return std::unexpected(std::move(records).error());
  if (!*records) return std::nullopt;
  const std::vector<SceneryPlacement> placements = run.session.place(**records);
  auto path = write_landblock_files(run.config.out, lb, placements, run.sidecars);
  if (!path) return std::unexpected(std::move(path).error());
  if (debug_enabled()) {
    logger().debug("LB 0x{:04X}: {} placements ({} buildings collide-blocking) → {}", lb, placements.size(),
                   (*records)->footprints.size(), path->string());
  }
  return placements.size();
}

void throttle(std::uint64_t ms) {
  if (ms == 0) return;
  constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, kLongest)));
}

void print_summary(std::span<const std::uint64_t> counts, std::uint64_t skipped) {
  const auto summary = distribution_summary(counts);
  if (!summary) {
    fmt::print(stderr, "stravik done: 0 LBs baked, {} skipped\n", skipped);
  } else {
    fmt::print(stderr,
               "stravik done: {} LBs baked, {} skipped, placements min/p50/max={}/{}/{} total={} nonzero_lbs={}\n",
               counts.size(), skipped, summary->min, summary->p50, summary->max, summary->total, summary->nonzero);
  }
  std::fflush(stderr);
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
  std::vector<std::uint64_t> sorted(counts.begin(), counts.end());
  std::sort(sorted.begin(), sorted.end());
  DistributionSummary out;
  out.min = sorted.front();
  out.p50 = sorted[sorted.size() / 2];
  out.max = sorted.back();
  for (const std::uint64_t n : sorted) {
    out.total += n;
    if (n != 0) ++out.nonzero;
  }
  return out;
}

Result<void> bake_run(const RunConfig& config) {
  std::shared_ptr<const OutDirLock> lock = config.out_lock;
  if (!lock) {
    auto taken = lock_out_dir(config.out);
    if (!taken) return std::unexpected(std::move(taken).error());
    lock = std::make_shared<const OutDirLock>(std::move(*taken));
  }
  auto session = BakeSession::open(config.dat_dir, config.region_did, config.mode);
  if (!session) return std::unexpected(std::move(session).error());
  const DatDirCheck& dats = session->dats();
  ManifestFacts facts{dats.portal_hash, dats.cell_hash, dats.local_hash, config.region_did, 0, 0, config.mode};
  if (auto r = retire_stale_manifest(config.out, facts); !r) return r;
  SidecarLedger sidecars = SidecarLedger::scan(config.out);
  const Run run{config, *session, sidecars};
  std::vector<std::uint64_t> counts;
  counts.reserve(config.landblocks.size());
  std::uint64_t skipped = 0;
  std::uint64_t processed = 0;

  for (const std::uint16_t lb : config.landblocks) {
    auto baked = bake_landblock(run, lb);
    if (!baked) return std::unexpected(std::move(baked).error());
    if (*baked) {
      counts.push_back(**baked);
    } else {
      ++skipped;
    }
    throttle(config.throttle_ms);
    ++processed;
    if (config.verbose && processed % kProgressEvery == 0 && info_enabled()) {
      logger().info("progress: {}/{} LBs baked ({} skipped so far)", processed, config.landblocks.size(), skipped);
    }
  }

  facts.baked = counts.size();
  facts.skipped = skipped;
  if (auto r = write_manifest(config.out, format_manifest(facts)); !r) return r;
  print_summary(counts, skipped);
  return {};
}

}  // namespace marrowvale
