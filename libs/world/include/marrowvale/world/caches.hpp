#pragma once

// World-long memos over the portal archive: every scene and model record is fetched and decoded at
// most once, a record that is not there or does not decode included (remembered as absent).
// Nothing here logs. A read the operating system fails is the one error: it is handed up and
// remembered nowhere, so a later ask reads again.
//
// Threads: SceneCache and MeshCache may be asked from any number of threads at once; a
// CachedLookups belongs to one thread and asks them only for what it has not met yet, so the
// rule's lookup per candidate takes no lock.

#include <bit>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "marrowvale/common/error.hpp"
#include "marrowvale/common/math.hpp"
#include "marrowvale/dat/database.hpp"
#include "marrowvale/dat/scene.hpp"
#include "marrowvale/stravik/engine.hpp"

namespace marrowvale {

// The origins of every vertex of graphics object `id`, or nothing. Caches nothing by itself.
Result<std::optional<std::vector<Vector3>>> gfx_local_mesh(const DatDatabase& portal, std::uint32_t id);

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
  // The scene's templates, or nullptr when the archive does not hold the scene or it does not
  // decode. Stays valid for the cache's life.
  Result<const SceneTemplates*> lookup(const DatDatabase& portal, std::uint32_t scene_id);
  std::size_t size() const;
  // Records fetched from the archive so far, successful or not.
  std::size_t fetches() const;

 private:
  // Held while a record is fetched and decoded, so that each is decoded once however many threads
  // want it at the same moment.
  mutable std::mutex mutex_;
  IdMemo<std::optional<SceneTemplates>> map_;
  std::size_t fetches_ = 0;
};

class MeshCache {
 public:
  // The model's footprint (non-empty), or nullptr. Class 0x01 is a graphics object, 0x02 a setup
  // model (the union of its parts' raw vertices); other classes never touch the archive.
  Result<const MeshFootprint*> lookup(const DatDatabase& portal, std::uint32_t model_id);
  std::size_t size() const;
  // Records fetched from the archive so far, successful or not (a setup model and each of its parts).
  std::size_t fetches() const;

 private:
  Result<std::optional<std::vector<Vector3>>> load(const DatDatabase& portal, std::uint32_t model_id);
  Result<std::optional<std::vector<Vector3>>> load_gfx(const DatDatabase& portal, std::uint32_t id);

  mutable std::mutex mutex_;
  IdMemo<std::optional<MeshFootprint>> map_;
  std::size_t fetches_ = 0;
};

// Serves the placement engine's lookups from the shared caches over the portal archive, for one
// thread: what it has asked once stays at hand without a lock. A failed read answers nullptr for
// that ask, is kept as the failure, and makes the lookups incomplete until the caller takes it.
class CachedLookups final : public SceneryLookups {
 public:
  CachedLookups(const DatDatabase& portal, SceneCache& scenes, MeshCache& meshes)
      : portal_(&portal), scenes_(&scenes), meshes_(&meshes) {}
  const SceneTemplates* scene(std::uint32_t id) override {
    if (const SceneTemplates** known = near_scenes_.find(id)) return *known;
    auto found = scenes_->lookup(*portal_, id);
    if (!found) return fail(std::move(found).error());
    return *near_scenes_.insert(id, *found);
  }
  const MeshFootprint* mesh(std::uint32_t id) override {
    if (const MeshFootprint** known = near_meshes_.find(id)) return *known;
    auto found = meshes_->lookup(*portal_, id);
    if (!found) return fail(std::move(found).error());
    return *near_meshes_.insert(id, *found);
  }
  bool complete() const override { return !failure_; }
  // The first failed read since the last call, if any; the lookups are complete again after it.
  std::optional<Error> take_failure() { return std::exchange(failure_, std::nullopt); }

 private:
  std::nullptr_t fail(Error e) {
    if (!failure_) failure_ = std::move(e);
    return nullptr;
  }

  const DatDatabase* portal_;
  SceneCache* scenes_;
  MeshCache* meshes_;
  IdMemo<const SceneTemplates*> near_scenes_;
  IdMemo<const MeshFootprint*> near_meshes_;
  std::optional<Error> failure_;
};

}  // namespace marrowvale
