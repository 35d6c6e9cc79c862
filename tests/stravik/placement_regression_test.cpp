// Pins every bit of every placement of a dense landblock in both modes. The pinned values were
// cross-checked against a separate replay of the rule before they were committed; a change here
// means the baked files change, which breaks agreement with the reference server.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <ostream>
#include <utility>

#include "marrowvale/stravik/engine.hpp"
#include "stravik/dense_scenery.hpp"
#include "stravik/scenery_fixture.hpp"

namespace marrowvale {
namespace {

std::uint64_t fnv1a(const std::vector<SceneryPlacement>& placements) {
  std::uint64_t h = 0xcbf29ce484222325u;
  auto feed = [&h](std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) {
      h ^= (word >> shift) & 0xFFu;
      h *= 0x100000001b3u;
    }
  };
  auto f = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  for (const SceneryPlacement& p : placements) {
    for (std::uint32_t word : {p.obj_id, f(p.x), f(p.y), f(p.z), f(p.qw), f(p.qx), f(p.qy), f(p.qz), f(p.scale),
                               p.source_cell_x, p.source_cell_y, p.source_obj_idx}) {
      feed(word);
    }
  }
  return h;
}

std::vector<SceneryPlacement> bake_dense(BakeMode mode) {
  const test::DenseScenery d = test::make_dense_scenery(24);
  test::MapLookups lookups;
  lookups.scenes = d.scenes;
  lookups.meshes = d.meshes;
  return bake_landblock_impl(d.region, d.block, d.base, lookups, d.buildings, mode);
}

struct Pin {
  BakeMode mode;
  std::size_t count;
  std::uint64_t hash;
};

void PrintTo(const Pin& pin, std::ostream* os) { *os << to_string(pin.mode); }

class DenseLandblock : public testing::TestWithParam<Pin> {};

TEST_P(DenseLandblock, PlacementsAreBitForBitUnchanged) {
  const Pin pin = GetParam();
  const auto placements = bake_dense(pin.mode);
  EXPECT_EQ(placements.size(), pin.count);
  EXPECT_EQ(fnv1a(placements), pin.hash) << std::hex << "0x" << fnv1a(placements);
}

TEST_P(DenseLandblock, ComesInVertexThenTemplateOrderAndRepeatsExactly) {
  const auto placements = bake_dense(GetParam().mode);
  EXPECT_TRUE(std::is_sorted(placements.begin(), placements.end(), [](const auto& a, const auto& b) {
    return std::pair{test::vertex_index(a), a.source_obj_idx} < std::pair{test::vertex_index(b), b.source_obj_idx};
  }));
  EXPECT_EQ(bake_dense(GetParam().mode), placements);
}

INSTANTIATE_TEST_SUITE_P(Modes, DenseLandblock,
                         testing::Values(Pin{BakeMode::AceCompat, 105, 0xf1e2cd2e27b89bda},
                                         Pin{BakeMode::Strict, 89, 0xab500ed2ab35267d}));

}  // namespace
}  // namespace marrowvale
