#include "marrowvale/world/caches.hpp"

#include <unordered_set>

#include "marrowvale/dat/binread.hpp"
#include "marrowvale/dat/gfx_obj.hpp"
#include "marrowvale/dat/setup_model.hpp"

// Every failure here is swallowed on purpose: a scene or model that cannot be had simply places
// nothing, and it is remembered so the archive is not asked again.

namespace marrowvale {
namespace {

constexpr std::uint32_t kGfxObjClass = 0x01;
constexpr std::uint32_t kSetupModelClass = 0x02;

template <class Record>
std::optional<Record> fetch_and_decode(const DatDatabase& portal, std::uint32_t id) {
  auto bytes = portal.get_file(id);
  if (!bytes) return std::nullopt;
  Cursor cursor(*bytes);
  auto record = Record::unpack(cursor);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace

std::optional<std::vector<Vector3>> gfx_local_mesh(const DatDatabase& portal, std::uint32_t id) {
  auto gfx = fetch_and_decode<GfxObj>(portal, id);
  if (!gfx || gfx->vertex_array.vertices.empty()) return std::nullopt;
  std::vector<Vector3> positions;
  positions.reserve(gfx->vertex_array.vertices.size());
  for (const auto& [vertex_id, vertex] : gfx->vertex_array.vertices) positions.push_back(vertex.origin);
  return positions;
}

std::size_t SceneCache::size() const {
  const std::lock_guard lock(mutex_);
  return map_.size();
}

std::size_t SceneCache::fetches() const {
  const std::lock_guard lock(mutex_);
  return fetches_;
}

std::size_t MeshCache::size() const {
  const std::lock_guard lock(mutex_);
  return map_.size();
}

std::size_t MeshCache::fetches() const {
  const std::lock_guard lock(mutex_);
  return fetches_;
}

const SceneTemplates* SceneCache::lookup(const DatDatabase& portal, std::uint32_t scene_id) {
  const std::lock_guard lock(mutex_);
  std::optional<SceneTemplates>* memo = map_.find(scene_id);
  if (memo == nullptr) {
    ++fetches_;
    std::optional<SceneTemplates> templates;
    if (auto scene = fetch_and_decode<Scene>(portal, scene_id)) templates.emplace(std::move(scene->objects));
    memo = map_.insert(scene_id, std::move(templates));
  }
  return *memo ? &**memo : nullptr;
}

const MeshFootprint* MeshCache::lookup(const DatDatabase& portal, std::uint32_t model_id) {
  const std::lock_guard lock(mutex_);
  std::optional<MeshFootprint>* memo = map_.find(model_id);
  if (memo == nullptr) {
    std::optional<MeshFootprint> footprint;
    if (auto vertices = load(portal, model_id)) footprint.emplace(std::move(*vertices));
    memo = map_.insert(model_id, std::move(footprint));
  }
  return *memo ? &**memo : nullptr;
}

std::optional<std::vector<Vector3>> MeshCache::load(const DatDatabase& portal, std::uint32_t model_id) {
  switch (model_id >> 24) {
    case kGfxObjClass:
      return load_gfx(portal, model_id);
    case kSetupModelClass: {
      ++fetches_;
      auto setup = fetch_and_decode<SetupModel>(portal, model_id);
      if (!setup) return std::nullopt;
      // The union of the parts' raw vertices: part frames are deliberately not applied. A part
      // listed again adds the very same positions, which cannot move a bound, so it is taken once;
      // otherwise a record repeating one part a million times would cost a million decodes and
      // the memory of every copy.
      std::vector<Vector3> combined;
      std::unordered_set<std::uint32_t> seen;
      for (std::uint32_t part : setup->parts) {
        if (!seen.insert(part).second) continue;
        if (auto mesh = load_gfx(portal, part)) combined.insert(combined.end(), mesh->begin(), mesh->end());
      }
      if (combined.empty()) return std::nullopt;
      return combined;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::vector<Vector3>> MeshCache::load_gfx(const DatDatabase& portal, std::uint32_t id) {
  ++fetches_;
  return gfx_local_mesh(portal, id);
}

}  // namespace marrowvale
