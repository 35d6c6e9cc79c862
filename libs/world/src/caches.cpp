#include "marrowvale/world/caches.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "marrowvale/dat/binread.hpp"
#include "marrowvale/dat/gfx_obj.hpp"
#include "marrowvale/dat/setup_model.hpp"

// A record the archive does not hold, or whose bytes are damaged, is swallowed on purpose: the
// scene or model simply places nothing, and it is remembered so the archive is not asked again.
// A read the operating system fails says nothing about the record, so it is handed up and never
// remembered: the run ends there rather than baking the record as missing.

namespace marrowvale {
namespace {

constexpr std::uint32_t kGfxObjClass = 0x01;
constexpr std::uint32_t kSetupModelClass = 0x02;

// The record decoded, or nothing when the archive does not hold it or it does not decode; an
// error only when the operating system failed the read.
template <class Record>
Result<std::optional<Record>> fetch_and_decode(const DatDatabase& portal, std::uint32_t id, std::string_view name) {
  auto bytes = portal.get_file(id);
  if (!bytes) {
    if (!bytes.error().is_os_failure()) return std::nullopt;
    return std::unexpected(to_error(bytes.error()).context(fmt::format("fetch {} 0x{:08X} from portal.dat", name, id)));
  }
  Cursor cursor(*bytes);
  auto record = Record::unpack(cursor);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace

Result<std::optional<std::vector<Vector3>>> gfx_local_mesh(const DatDatabase& portal, std::uint32_t id) {
  auto gfx = fetch_and_decode<GfxObj>(portal, id, "GfxObj");
  if (!gfx) return std::unexpected(std::move(gfx).error());
  if (!*gfx || (*gfx)->vertex_array.vertices.empty()) return std::nullopt;
  std::vector<Vector3> positions;
  positions.reserve((*gfx)->vertex_array.vertices.size());
  for (const auto& [vertex_id, vertex] : (*gfx)->vertex_array.vertices) positions.push_back(vertex.origin);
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

Result<const SceneTemplates*> SceneCache::lookup(const DatDatabase& portal, std::uint32_t scene_id) {
  const std::lock_guard lock(mutex_);
  std::optional<SceneTemplates>* memo = map_.find(scene_id);
  if (memo == nullptr) {
    ++fetches_;
    auto scene = fetch_and_decode<Scene>(portal, scene_id, "Scene");
    if (!scene) return std::unexpected(std::move(scene).error());
    std::optional<SceneTemplates> templates;
    if (*scene) templates.emplace(std::move((*scene)->objects));
    memo = map_.insert(scene_id, std::move(templates));
  }
  return *memo ? &**memo : nullptr;
}

Result<const MeshFootprint*> MeshCache::lookup(const DatDatabase& portal, std::uint32_t model_id) {
  const std::lock_guard lock(mutex_);
  std::optional<MeshFootprint>* memo = map_.find(model_id);
  if (memo == nullptr) {
    auto vertices = load(portal, model_id);
    if (!vertices) return std::unexpected(std::move(vertices).error());
    std::optional<MeshFootprint> footprint;
    if (*vertices) footprint.emplace(std::move(**vertices));
    memo = map_.insert(model_id, std::move(footprint));
  }
  return *memo ? &**memo : nullptr;
}

Result<std::optional<std::vector<Vector3>>> MeshCache::load(const DatDatabase& portal, std::uint32_t model_id) {
  switch (model_id >> 24) {
    case kGfxObjClass:
      return load_gfx(portal, model_id);
    case kSetupModelClass: {
      ++fetches_;
      auto setup = fetch_and_decode<SetupModel>(portal, model_id, "SetupModel");
      if (!setup) return std::unexpected(std::move(setup).error());
      if (!*setup) return std::nullopt;
      // The union of the parts' raw vertices: part frames are deliberately not applied. A part
      // listed again adds the very same positions, which cannot move a bound, so it is taken once;
      // otherwise a record repeating one part a million times would cost a million decodes and
      // the memory of every copy.
      std::vector<Vector3> combined;
      std::unordered_set<std::uint32_t> seen;
      for (std::uint32_t part : (*setup)->parts) {
        if (!seen.insert(part).second) continue;
        auto mesh = load_gfx(portal, part);
        if (!mesh) return std::unexpected(std::move(mesh).error());
        if (*mesh) combined.insert(combined.end(), (*mesh)->begin(), (*mesh)->end());
      }
      if (combined.empty()) return std::nullopt;
      return combined;
    }
    default:
      return std::nullopt;
  }
}

Result<std::optional<std::vector<Vector3>>> MeshCache::load_gfx(const DatDatabase& portal, std::uint32_t id) {
  ++fetches_;
  return gfx_local_mesh(portal, id);
}

}  // namespace marrowvale
