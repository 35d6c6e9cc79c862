#pragma once

// Run-long memos over the portal archive: every scene and model record is fetched and decoded at
// most once per run, failures included (remembered as absent). Nothing here logs or fails.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "marrowvale/common/math.hpp"
#include "marrowvale/dat/database.hpp"
#include "marrowvale/dat/scene.hpp"
#include "marrowvale/stravik/placement.hpp"

namespace marrowvale {

// The origins of every vertex of graphics object `id`, or nothing. Caches nothing by itself.
std::optional<std::vector<Vector3>> gfx_local_mesh(const DatDatabase& portal, std::uint32_t id);

class SceneCache {
 public:
  // The scene's templates, or nullptr when the scene cannot be had. Stays valid for the cache's life.
  const std::vector<ObjectDesc>* lookup(const DatDatabase& portal, std::uint32_t scene_id);
  std::size_t size() const { return map_.size(); }
  // Records fetched from the archive so far, successful or not.
  std::size_t fetches() const { return fetches_; }

 private:
  std::unordered_map<std::uint32_t, std::optional<Scene>> map_;
  std::size_t fetches_ = 0;
};

class MeshCache {
 public:
  // The model's footprint vertices (non-empty), or nullptr. Class 0x01 is a graphics object,
  // 0x02 a setup model (the union of its parts' raw vertices); other classes never touch the archive.
  const std::vector<Vector3>* lookup(const DatDatabase& portal, std::uint32_t model_id);
  std::size_t size() const { return map_.size(); }
  // Records fetched from the archive so far, successful or not (a setup model and each of its parts).
  std::size_t fetches() const { return fetches_; }

 private:
  std::optional<std::vector<Vector3>> load(const DatDatabase& portal, std::uint32_t model_id);
  std::optional<std::vector<Vector3>> load_gfx(const DatDatabase& portal, std::uint32_t id);

  std::unordered_map<std::uint32_t, std::optional<std::vector<Vector3>>> map_;
  std::size_t fetches_ = 0;
};

// Serves the placement engine's lookups from the run's caches over the portal archive.
class CachedLookups final : public SceneryLookups {
 public:
  CachedLookups(const DatDatabase& portal, SceneCache& scenes, MeshCache& meshes)
      : portal_(portal), scenes_(scenes), meshes_(meshes) {}
  const std::vector<ObjectDesc>* scene(std::uint32_t id) override { return scenes_.lookup(portal_, id); }
  const std::vector<Vector3>* mesh(std::uint32_t id) override { return meshes_.lookup(portal_, id); }

 private:
  const DatDatabase& portal_;
  SceneCache& scenes_;
  MeshCache& meshes_;
};

}  // namespace marrowvale
