#pragma once

// Run-long memos over the portal archive: every scene and model record is fetched and decoded at
// most once per run, failures included (remembered as absent). Nothing here logs or fails.

#include <bit>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "marrowvale/common/math.hpp"
#include "marrowvale/dat/database.hpp"
#include "marrowvale/dat/scene.hpp"
#include "marrowvale/stravik/engine.hpp"

namespace marrowvale {

// The origins of every vertex of graphics object `id`, or nothing. Caches nothing by itself.
std::optional<std::vector<Vector3>> gfx_local_mesh(const DatDatabase& portal, std::uint32_t id);

// A record id → memo table asked once per candidate: open addressing over 32-bit ids, so a hit
// costs one multiply and usually one cache line. Memos live in a deque and never move.
template <class Memo>
class IdMemo {
 public:
  // The memo of `id`, or nullptr when there is none yet.
  Memo* find(std::uint32_t id) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = slot_of(id);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.memo == nullptr) return nullptr;
      if (s.id == id) return s.memo;
    }
  }
  // Stores the memo of an id that has none yet.
  Memo* insert(std::uint32_t id, Memo memo) {
    if (2 * (memos_.size() + 1) > slots_.size()) grow();
    Memo* stored = &memos_.emplace_back(std::move(memo));
    place(id, stored);
    return stored;
  }
  std::size_t size() const { return memos_.size(); }

 private:
  struct Slot {
    std::uint32_t id = 0;
    Memo* memo = nullptr;
  };
  std::size_t slot_of(std::uint32_t id) const {
    return static_cast<std::size_t>((std::uint64_t{id} * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void place(std::uint32_t id, Memo* memo) {
    std::size_t i = slot_of(id);
    while (slots_[i].memo != nullptr) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = {id, memo};
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t capacity = old.empty() ? 64 : 2 * old.size();
    slots_.assign(capacity, Slot{});
    shift_ = 64 - std::countr_zero(capacity);
    for (const Slot& s : old) {
      if (s.memo != nullptr) place(s.id, s.memo);
    }
  }

  std::vector<Slot> slots_;
  int shift_ = 64;
  std::deque<Memo> memos_;
};

class SceneCache {
 public:
  // The scene's templates, or nullptr when the scene cannot be had. Stays valid for the cache's life.
  const SceneTemplates* lookup(const DatDatabase& portal, std::uint32_t scene_id);
  std::size_t size() const { return map_.size(); }
  // Records fetched from the archive so far, successful or not.
  std::size_t fetches() const { return fetches_; }

 private:
  IdMemo<std::optional<SceneTemplates>> map_;
  std::size_t fetches_ = 0;
};

class MeshCache {
 public:
  // The model's footprint (non-empty), or nullptr. Class 0x01 is a graphics object, 0x02 a setup
  // model (the union of its parts' raw vertices); other classes never touch the archive.
  const MeshFootprint* lookup(const DatDatabase& portal, std::uint32_t model_id);
  std::size_t size() const { return map_.size(); }
  // Records fetched from the archive so far, successful or not (a setup model and each of its parts).
  std::size_t fetches() const { return fetches_; }

 private:
  std::optional<std::vector<Vector3>> load(const DatDatabase& portal, std::uint32_t model_id);
  std::optional<std::vector<Vector3>> load_gfx(const DatDatabase& portal, std::uint32_t id);

  IdMemo<std::optional<MeshFootprint>> map_;
  std::size_t fetches_ = 0;
};

// Serves the placement engine's lookups from the run's caches over the portal archive.
class CachedLookups final : public SceneryLookups {
 public:
  CachedLookups(const DatDatabase& portal, SceneCache& scenes, MeshCache& meshes)
      : portal_(portal), scenes_(scenes), meshes_(meshes) {}
  const SceneTemplates* scene(std::uint32_t id) override { return scenes_.lookup(portal_, id); }
  const MeshFootprint* mesh(std::uint32_t id) override { return meshes_.lookup(portal_, id); }

 private:
  const DatDatabase& portal_;
  SceneCache& scenes_;
  MeshCache& meshes_;
};

}  // namespace marrowvale
