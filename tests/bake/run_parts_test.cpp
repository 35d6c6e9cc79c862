#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "bake.hpp"

namespace marrowvale {
namespace {

// Each value as many times as it says, values in the order given.
std::vector<std::uint64_t> repeated(std::initializer_list<std::pair<std::uint64_t, std::size_t>> runs) {
  std::vector<std::uint64_t> out;
  for (const auto& [value, times] : runs) out.insert(out.end(), times, value);
  return out;
}

struct SummaryCase {
  std::vector<std::uint64_t> counts;
  std::optional<DistributionSummary> expected;
};

TEST(DistributionSummary, MinMedianMaxTotalNonzero) {
  const SummaryCase cases[] = {
      {{}, std::nullopt},
      {{5}, DistributionSummary{5, 5, 5, 5, 1}},
      {{3, 0, 7, 1}, DistributionSummary{0, 3, 7, 11, 3}},  // upper middle of an even count
      {{9, 2}, DistributionSummary{2, 9, 9, 11, 2}},
      {{0, 0, 0}, DistributionSummary{0, 0, 0, 0, 0}},
      {{4, 1, 4, 8, 2}, DistributionSummary{1, 4, 8, 19, 5}},
      // A world's worth of counts in a narrow range: the middle found by tallying each count.
      {repeated({{2, 33}, {7, 31}}), DistributionSummary{2, 2, 7, 283, 64}},  // index 32 is the last 2
      {repeated({{7, 31}, {0, 32}, {3, 1}}), DistributionSummary{0, 3, 7, 220, 32}},
  };
  for (const auto& c : cases) EXPECT_EQ(distribution_summary(c.counts), c.expected);
}

class MeshOnly final : public SceneryLookups {
 public:
  std::map<std::uint32_t, std::vector<Vector3>> meshes;
  const SceneTemplates* scene(std::uint32_t) override { return nullptr; }
  const MeshFootprint* mesh(std::uint32_t id) override {
    auto it = meshes.find(id);
    if (it == meshes.end()) return nullptr;
    return &footprints_.insert_or_assign(id, MeshFootprint(it->second)).first->second;
  }

 private:
  std::map<std::uint32_t, MeshFootprint> footprints_;
};

BuildInfo at(std::uint32_t model, float x, float y, Quaternion q) {
  BuildInfo b;
  b.model_id = model;
  b.frame.origin = {x, y, 99.0f};
  b.frame.orientation = q;
  return b;
}

TEST(BuildingFootprints, QuarterTurnMovesPointOntoYAxis) {
  MeshOnly lookups;
  lookups.meshes[0x01000001] = {{1.0f, 0.0f, 5.0f}};
  const BuildInfo b = at(0x01000001, 10.0f, 20.0f, {0.70710677f, 0.0f, 0.0f, 0.70710677f});
  const auto boxes = building_footprints(std::span(&b, 1), lookups);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0].min_x, 10.0f, 1e-5f);
  EXPECT_NEAR(boxes[0].max_x, 10.0f, 1e-5f);
  EXPECT_NEAR(boxes[0].min_y, 21.0f, 1e-5f);
  EXPECT_NEAR(boxes[0].max_y, 21.0f, 1e-5f);
}

TEST(BuildingFootprints, SkipsModelsWithoutMeshAndIgnoresTiltAndHeight) {
  MeshOnly lookups;
  lookups.meshes[0x02000001] = {{-2.0f, -1.0f, 50.0f}, {3.0f, 4.0f, -50.0f}};
  // x and y of the quaternion would tilt the model; only its heading counts.
  const std::vector<BuildInfo> buildings{at(0x01000009, 0.0f, 0.0f, {1, 0, 0, 0}),
                                         at(0x02000001, 100.0f, 50.0f, {0.5f, 0.5f, 0.5f, 0.0f})};
  const auto boxes = building_footprints(buildings, lookups);
  EXPECT_EQ(boxes, (std::vector<FootprintBox>{{98.0f, 49.0f, 103.0f, 54.0f}}));
}

TEST(BuildingFootprints, NaNVertexNeverEntersTheBox) {
  MeshOnly lookups;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  lookups.meshes[0x01000001] = {{nan, 1.0f, 0.0f}, {2.0f, 3.0f, 0.0f}, {4.0f, nan, 0.0f}};
  const BuildInfo b = at(0x01000001, 0.0f, 0.0f, {1, 0, 0, 0});
  const auto boxes = building_footprints(std::span(&b, 1), lookups);
  // A NaN x poisons that vertex's y as well (the turn mixes both); the clean vertex alone is left.
  EXPECT_EQ(boxes, (std::vector<FootprintBox>{{2.0f, 3.0f, 2.0f, 3.0f}}));
}

}  // namespace
}  // namespace marrowvale
