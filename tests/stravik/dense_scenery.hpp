#pragma once

// A deterministic, densely decorated landblock: several terrain types and scene types, scenes of
// varied templates (displaced, turned, scaled, slope-bounded, some external), road words, hilly
// heights, a few buildings and models whose footprints have `mesh_vertices` points. Used to pin
// the rule's output bit for bit and to measure it.

#include <cstdint>
#include <map>
#include <vector>

#include "marrowvale/dat/landblock.hpp"
#include "marrowvale/dat/region.hpp"
#include "marrowvale/dat/scene.hpp"
#include "marrowvale/stravik/placement.hpp"

namespace marrowvale::test {

struct DenseScenery {
  Region region;
  CellLandblock block;
  std::uint32_t base = 0x7D640000;
  std::map<std::uint32_t, std::vector<ObjectDesc>> scenes;
  std::map<std::uint32_t, std::vector<Vector3>> meshes;
  std::vector<FootprintBox> buildings;
};

class DenseRandom {
 public:
  explicit DenseRandom(std::uint32_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;  // 24 well-mixed bits
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  float uniform(float lo, float hi) { return lo + (hi - lo) * (static_cast<float>(next()) / 16777216.0f); }

 private:
  std::uint32_t state_;
};

inline DenseScenery make_dense_scenery(std::size_t mesh_vertices) {
  DenseScenery d;
  DenseRandom rng(0x5EED);
  DenseRandom mesh_rng(0xD1CE);  // apart, so the vertex count leaves the rest of the layout alone

  for (std::size_t b = 0; b < 256; ++b) d.region.land_height_table[b] = static_cast<float>(b) * 2.0f;

  // Model ids: graphics objects and setup models with footprints, and one class without.
  std::vector<std::uint32_t> models;
  for (std::uint32_t m = 0; m < 10; ++m) {
    const std::uint32_t id = (m < 7 ? 0x01000100u : 0x02000100u) + m;
    models.push_back(id);
    const float radius = rng.uniform(0.3f, 1.6f);
    std::vector<Vector3>& mesh = d.meshes[id];
    for (std::size_t v = 0; v < mesh_vertices; ++v) {
      mesh.push_back({mesh_rng.uniform(-radius, radius), mesh_rng.uniform(-radius * 0.6f, radius),
                      mesh_rng.uniform(0.0f, 8.0f)});
    }
  }
  models.push_back(0x03000001);  // never has a footprint

  std::vector<std::uint32_t> scene_ids;
  for (std::uint32_t s = 0; s < 12; ++s) {
    const std::uint32_t id = 0x12000200u + s;
    scene_ids.push_back(id);
    std::vector<ObjectDesc>& templates = d.scenes[id];
    const std::uint32_t count = 3 + rng.below(5);
    for (std::uint32_t n = 0; n < count; ++n) {
      ObjectDesc t;
      t.obj_id = models[rng.below(static_cast<std::uint32_t>(models.size()))];
      t.frame.origin = {rng.uniform(-12.0f, 12.0f), rng.uniform(-12.0f, 12.0f), rng.uniform(0.0f, 1.0f)};
      t.frame.orientation = {1.0f, 0.0f, 0.0f, 0.0f};
      t.frequency = rng.uniform(0.2f, 1.1f);
      t.displace_x = rng.below(4) == 0 ? 0.0f : rng.uniform(0.0f, 12.0f);
      t.displace_y = rng.below(4) == 0 ? -1.0f : rng.uniform(0.0f, 12.0f);
      t.min_scale = rng.uniform(0.5f, 1.2f);
      t.max_scale = rng.below(3) == 0 ? t.min_scale : t.min_scale + rng.uniform(0.0f, 1.5f);
      t.max_rotation = rng.below(4) == 0 ? 0.0f : rng.uniform(0.0f, 360.0f);
      t.min_slope = rng.below(3) == 0 ? 0.0f : rng.uniform(0.0f, 0.3f);
      t.max_slope = rng.uniform(0.4f, 1.6f);
      t.external_id = rng.below(10) == 0 ? 1 : 0;
      templates.push_back(t);
    }
  }
  d.scenes[0x12000300] = {};  // a scene without templates
  scene_ids.push_back(0x12000300);
  scene_ids.push_back(0x12000301);  // a scene that cannot be had

  SceneDesc scene;
  for (std::uint32_t k = 0; k < 6; ++k) {
    SceneType type;
    const std::uint32_t count = k == 5 ? 0 : 1 + rng.below(4);
    for (std::uint32_t s = 0; s < count; ++s) {
      type.scenes.push_back(scene_ids[rng.below(static_cast<std::uint32_t>(scene_ids.size()))]);
    }
    scene.scene_types.push_back(type);
  }
  d.region.scene = scene;
  for (std::uint32_t tt = 0; tt < 5; ++tt) {
    TerrainType type;
    type.scene_type_indexes = {rng.below(5), rng.below(5), tt == 4 ? 6u : rng.below(6)};  // 6 is past the scene types
    d.region.terrain.terrain_types.push_back(type);
  }

  for (std::size_t i = 0; i < 81; ++i) {
    // Terrain type 5 and slot 3 are past their lists.
    const auto terrain_type = static_cast<std::uint16_t>(rng.below(16) == 0 ? 5 : rng.below(5));
    const auto slot = static_cast<std::uint16_t>(rng.below(16) == 0 ? 3 : rng.below(3));
    const auto road = static_cast<std::uint16_t>(rng.below(8) == 0 ? 1 + rng.below(3) : 0);
    d.block.terrain[i] = static_cast<std::uint16_t>(road | terrain_type << 2 | slot << 11);
    const std::size_t vx = i / 9;
    const std::size_t vy = i % 9;
    d.block.height[i] = static_cast<std::uint8_t>(40 + 3 * vx + 2 * vy + rng.below(12));
  }

  d.buildings = {{60.0f, 100.0f, 84.0f, 118.0f}, {150.0f, 20.0f, 158.0f, 31.0f}};
  return d;
}

}  // namespace marrowvale::test
