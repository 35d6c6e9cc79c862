/*
 * Checks how building footprints are computed: each building's mesh vertices are turned by its
 * heading, moved to its origin and enclosed in a box in x and y. A small in-memory lookup supplies
 * the meshes, so no archive is needed. Results come back in building order, with an empty entry
 * where a model has no mesh.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "marrowvale/world/session.hpp"

namespace marrowvale {
namespace {

class MeshOnly final : public SceneryLookups {
 public:
  std::map<std::uint32_t, std::vector<Vector3>> meshes;
  const SceneTemplates* scene(std::uint32_t) override { return nullptr; }
  const MeshFootprint* mesh(std::uint32_t id) override {
    auto it = meshes.find(id);
    if (it == meshes.end()) return nullptr;
    // The footprint is rebuilt on each call, but map nodes do not move, so pointers handed out for
    // other ids stay valid.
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
  // With w first, this is a quarter turn about z: (1, 0) becomes (0, 1), and adding the origin
  // (10, 20) gives (10, 21).
  const BuildInfo b = at(0x01000001, 10.0f, 20.0f, {0.70710677f, 0.0f, 0.0f, 0.70710677f});
  const auto boxes = building_footprints(std::span(&b, 1), lookups);
  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_TRUE(boxes[0]);
  EXPECT_NEAR(boxes[0]->min_x, 10.0f, 1e-5f);
  EXPECT_NEAR(boxes[0]->max_x, 10.0f, 1e-5f);
  EXPECT_NEAR(boxes[0]->min_y, 21.0f, 1e-5f);
  EXPECT_NEAR(boxes[0]->max_y, 21.0f, 1e-5f);
}

TEST(BuildingFootprints, MarksModelsWithoutMeshAndIgnoresTiltAndHeight) {
  MeshOnly lookups;
  lookups.meshes[0x02000001] = {{-2.0f, -1.0f, 50.0f}, {3.0f, 4.0f, -50.0f}};
  // x and y of the quaternion would tilt the model; only its heading counts.
  const std::vector<BuildInfo> buildings{at(0x01000009, 0.0f, 0.0f, {1, 0, 0, 0}),
                                         at(0x02000001, 100.0f, 50.0f, {0.5f, 0.5f, 0.5f, 0.0f})};
  // With z at 0 there is no heading left, so x spans 100 - 2 to 100 + 3 and y spans 50 - 1 to 50 +
  // 4.
  const auto boxes = building_footprints(buildings, lookups);
  EXPECT_EQ(boxes, (std::vector<std::optional<FootprintBox>>{std::nullopt, FootprintBox{98.0f, 49.0f, 103.0f, 54.0f}}));
}

TEST(BuildingFootprints, NaNVertexNeverEntersTheBox) {
  MeshOnly lookups;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The third vertex has a sound x of 4, which would widen the box to max_x = 4 if coordinates
  // were filtered one by one.
  lookups.meshes[0x01000001] = {{nan, 1.0f, 0.0f}, {2.0f, 3.0f, 0.0f}, {4.0f, nan, 0.0f}};
  const BuildInfo b = at(0x01000001, 0.0f, 0.0f, {1, 0, 0, 0});
  const auto boxes = building_footprints(std::span(&b, 1), lookups);
  // A NaN x poisons that vertex's y as well (the turn mixes both); the clean vertex alone is left.
  EXPECT_EQ(boxes, (std::vector<std::optional<FootprintBox>>{FootprintBox{2.0f, 3.0f, 2.0f, 3.0f}}));
}

}  // namespace
}  // namespace marrowvale
