#pragma once

// Hand-built records for the placement tests: a region whose every terrain word names one scene
// type, templates that stand exactly on their vertex unless told otherwise, and lookups that
// answer from maps and log what they were asked.

#include <cstdint>
#include <map>
#include <vector>

#include "marrowvale/dat/landblock.hpp"
#include "marrowvale/dat/region.hpp"
#include "marrowvale/dat/scene.hpp"
#include "marrowvale/stravik/engine.hpp"

namespace marrowvale::test {

constexpr std::uint32_t kScene = 0x12000001;
constexpr std::uint32_t kGfx = 0x01000001;

// A hash value as the rule's unit value in [0, 1).
inline double unit_value(std::uint32_t hash) { return static_cast<double>(hash) * 2.3283064e-10; }

// Terrain type 0 uses scene type 0, which holds `scenes`; heights come from table entry b = b / 2.
inline Region one_scene_region(std::vector<std::uint32_t> scenes = {kScene}) {
  Region region;
  for (std::size_t b = 0; b < region.land_height_table.size(); ++b) {
    region.land_height_table[b] = static_cast<float>(b) * 0.5f;
  }
  TerrainType grass;
  grass.scene_type_indexes = {0};
  region.terrain.terrain_types = {grass};
  region.scene = SceneDesc{{SceneType{0, std::move(scenes)}}};
  return region;
}

// Always a candidate, no displacement, heading 0, scale 1, every slope allowed.
inline ObjectDesc object(std::uint32_t obj_id = kGfx, float origin_x = 0.0f, float origin_y = 0.0f) {
  ObjectDesc t;
  t.obj_id = obj_id;
  t.frame.origin = {origin_x, origin_y, 0.0f};
  t.frame.orientation = {1.0f, 0.0f, 0.0f, 0.0f};
  t.frequency = 1.5f;
  t.min_scale = 1.0f;
  t.max_scale = 1.0f;
  t.min_slope = 0.0f;
  t.max_slope = 10.0f;
  return t;
}

class MapLookups final : public SceneryLookups {
 public:
  std::map<std::uint32_t, std::vector<ObjectDesc>> scenes;
  std::map<std::uint32_t, std::vector<Vector3>> meshes;
  std::vector<std::uint32_t> scene_calls;
  std::vector<std::uint32_t> mesh_calls;

  const SceneTemplates* scene(std::uint32_t id) override {
    scene_calls.push_back(id);
    auto it = scenes.find(id);
    if (it == scenes.end()) return nullptr;
    return &templates_.insert_or_assign(id, SceneTemplates(it->second)).first->second;
  }
  const MeshFootprint* mesh(std::uint32_t id) override {
    mesh_calls.push_back(id);
    auto it = meshes.find(id);
    if (it == meshes.end()) return nullptr;
    return &footprints_.insert_or_assign(id, MeshFootprint(it->second)).first->second;
  }

 private:
  std::map<std::uint32_t, SceneTemplates> templates_;
  std::map<std::uint32_t, MeshFootprint> footprints_;
};

// A scene of `templates` and a one-point mesh at the model origin for kGfx.
inline MapLookups lookups_for(std::vector<ObjectDesc> templates) {
  MapLookups l;
  l.scenes[kScene] = std::move(templates);
  l.meshes[kGfx] = {{0.0f, 0.0f, 0.0f}};
  return l;
}

inline std::uint32_t vertex_index(const SceneryPlacement& p) { return 9 * p.source_cell_x + p.source_cell_y; }

}  // namespace marrowvale::test
