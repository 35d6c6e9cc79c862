#pragma once

// The placement rule's lookups answered from records held in memory, as warm caches would answer
// them: each scene and model is prepared once when it is added.

#include <cstdint>
#include <map>
#include <vector>

#include "marrowvale/dat/scene.hpp"
#include "marrowvale/stravik/engine.hpp"

namespace marrowvale::test {

class StoredLookups : public SceneryLookups {
 public:
  void add_scene(std::uint32_t id, std::vector<ObjectDesc> templates) {
    scenes_.insert_or_assign(id, SceneTemplates(std::move(templates)));
  }
  void add_mesh(std::uint32_t id, std::vector<Vector3> vertices) {
    meshes_.insert_or_assign(id, MeshFootprint(std::move(vertices)));
  }

  const SceneTemplates* scene(std::uint32_t id) override {
    auto it = scenes_.find(id);
    return it == scenes_.end() ? nullptr : &it->second;
  }
  const MeshFootprint* mesh(std::uint32_t id) override {
    auto it = meshes_.find(id);
    return it == meshes_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::uint32_t, SceneTemplates> scenes_;
  std::map<std::uint32_t, MeshFootprint> meshes_;
};

}  // namespace marrowvale::test
