/*
 * Reduces data to a few figures in two independent, stateless steps: each building's mesh becomes
 * an axis-aligned footprint box in the building frame's outer coordinates, and a list of counts
 * becomes its minimum, median, maximum and totals.
 */
#include "bake.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "marrowvale/dat/region.hpp"
#include "output.hpp"
#include "preflight.hpp"

namespace marrowvale {

// A building whose mesh lookup gives nullptr is left out, so the result can be shorter than the
// input and its indexes need not match.
std::vector<FootprintBox> building_footprints(std::span<const BuildInfo> buildings, SceneryLookups& lookups) {
  std::vector<FootprintBox> boxes;
  for (const BuildInfo& b : buildings) {
    const std::vector<Vector3>* mesh = lookups.mesh(b.model_id);
    if (mesh == nullptr) continue;
    const Quaternion& q = b.frame.orientation;
    // Exact for a turn about z alone: q.z = q.w = 0.7071 gives 2 * 45 = 90 degrees. Tilt from q.x
    // or q.y is ignored.
    const float yaw = 2.0f * atan2f(q.z, q.w);
    float s = 0.0f;
    float c = 0.0f;
    sincosf(yaw, &s, &c);
    const Vector3& origin = b.frame.origin;
    // Starts inside out, so the first finite vertex sets all four sides.
    FootprintBox box{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (const Vector3& v : *mesh) {
      const float wx = (v.x * c - v.y * s) + origin.x;
      const float wy = (v.y * c + v.x * s) + origin.y;
      // Strict comparisons: a NaN coordinate never enters the box.
      if (wx < box.min_x) box.min_x = wx;
      if (wy < box.min_y) box.min_y = wy;
      if (box.max_x < wx) box.max_x = wx;
      if (box.max_y < wy) box.max_y = wy;
    }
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
  // The upper median when the size is even: 0, 2, 5, 9 gives index 2, hence 5.
  out.p50 = sorted[sorted.size() / 2];
  out.max = sorted.back();
  for (const std::uint64_t n : sorted) {
    out.total += n;
    if (n != 0) ++out.nonzero;
  }
  return out;
}

// Placeholder until the scene and mesh caches land.
Result<void> bake_run(const RunConfig&) { return {}; }

}  // namespace marrowvale
