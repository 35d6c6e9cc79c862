#pragma once

// The placement rule for one landblock and what it reads (scene templates, model footprints, the
// box set), for the world library that backs the lookups with its archives. Pure: no I/O, no
// logging; records come in through lookups. A program that wants placements opens a World instead.

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "marrowvale/common/math.hpp"
#include "marrowvale/dat/landblock.hpp"
#include "marrowvale/dat/region.hpp"
#include "marrowvale/dat/scene.hpp"
#include "marrowvale/stravik/bake_mode.hpp"
#include "marrowvale/stravik/placement.hpp"

namespace marrowvale {

// The extent of `vertices` scaled, turned by the angle whose sine and cosine are given, and moved
// to (x, y): each vertex becomes ((cos·sx − sin·sy) + x, (sin·sx + cos·sy) + y) with sx = v.x·scale
// and sy = v.y·scale, all in single precision; z is ignored and a NaN coordinate never enters the
// box. Starts from (+inf, +inf, −inf, −inf).
FootprintBox rotated_box(std::span<const Vector3> vertices, float sin_h, float cos_h, float scale, float x, float y);

class MeshFootprint;

// A scene's object templates as the rule reads them. Most templates fail the frequency test, so
// what that test needs of each sits apart in one short array rather than spread over every
// template.
class SceneTemplates {
 public:
  explicit SceneTemplates(std::vector<ObjectDesc> objects);

  const std::vector<ObjectDesc>& objects() const { return objects_; }
  // Per template, the value its frequency test compares: the frequency widened to double, or
  // minus infinity for an external template, which is never placed.
  std::span<const double> gates() const { return gates_; }

  // A template's footprint once asked, or not_asked(). Several threads may place with one scene at
  // once, and each of them may be the first to ask: the memo is atomic, so that a thread finds
  // either nothing yet or the footprint whole (it is published with release, read with acquire,
  // which costs nothing more than a plain load on the machines this runs on). Copies happen only
  // while the rules are built, before any thread shares them.
  struct MeshMemo {
    std::atomic<const MeshFootprint*> value{not_asked()};
    MeshMemo() = default;
    MeshMemo(const MeshMemo& other) : value(other.value.load(std::memory_order_relaxed)) {}
    MeshMemo& operator=(const MeshMemo& other) {
      value.store(other.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
    static const MeshFootprint* not_asked() { return reinterpret_cast<const MeshFootprint*>(&kNotAsked); }

   private:
    static constexpr char kNotAsked = 0;
  };

  // What the rule reads of a template that passes its frequency test, packed together rather
  // than spread over the template's 76 bytes.
  struct Rule {
    std::uint32_t obj_id;
    float origin_x;
    float origin_y;
    float displace_x;
    float displace_y;
    float max_rotation;
    float min_scale;
    float max_scale;
    float min_slope;
    float max_slope;
    // The slope range takes in every slope the ground can have, so the slope need not be worked out.
    bool any_slope;
    // The model's footprint, remembered once asked: a candidate would otherwise look its model up
    // again, at the cost of a few cache misses every time.
    mutable MeshMemo mesh;
  };
  std::span<const Rule> rules() const { return rules_; }

 private:
  std::vector<ObjectDesc> objects_;
  std::vector<double> gates_;
  std::vector<Rule> rules_;
};

// A model's footprint vertices, prepared for turning many times: besides every vertex it keeps
// the few that can bound the box at all, which is what `box` turns whenever that gives exactly
// the box of every vertex.
class MeshFootprint {
 public:
  explicit MeshFootprint(std::vector<Vector3> vertices);

  std::span<const Vector3> vertices() const { return vertices_; }
  bool empty() const { return vertices_.empty(); }
  // How many vertices `box` turns when the shortcut applies.
  std::size_t bounding_count() const { return bounding_count_; }

  // rotated_box(vertices(), sin_h, cos_h, scale, x, y), up to the sign of a zero bound.
  FootprintBox box(float sin_h, float cos_h, float scale, float x, float y) const;

 private:
  std::vector<Vector3> vertices_;
  // The vertices that can bound, in groups of four: four x, then the same four y, so that one
  // model's data is one short run of memory. The last group is filled up by repeating the first.
  std::vector<float> lanes_;
  std::size_t bounding_count_ = 0;
  // The largest |x| or |y| of any vertex; infinite when a coordinate is not finite.
  double reach_ = 0.0;
};

// Boxes that block later ones (buildings and accepted placements). A query only tests the
// boxes filed under the grid cells it covers, instead of every box of the landblock. A box is
// filed under at most a few cells; a larger one joins the list that every query tests, so
// the set grows with the number of boxes, not with the area they cover.
class BoxSet {
 public:
  BoxSet() { clear(); }
  void clear();
  void push_back(const FootprintBox& box);
  std::size_t size() const { return boxes_.size(); }
  // Whether `box` overlaps any box of the set, in the sense of `overlaps`.
  bool overlaps_any(const FootprintBox& box) const;
  // Copies of boxes filed in the grid so far: at most kMostCells per box.
  std::size_t filed() const { return entries_.size(); }

 private:
  static constexpr int kCells = 16;     // per axis, over the landblock and clamped beyond it
  static constexpr int kMostCells = 9;  // most cells a filed box covers (a 3 × 3 block)
  static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
  struct Span {
    int first;
    int last;
  };
  // A box filed under one cell; a copy, so that a query reads each candidate in one place.
  struct Entry {
    FootprintBox box;
    std::size_t next;  // the cell's next older entry, or kNoEntry
  };
  static bool gridded(const FootprintBox& box);
  static Span cells(float min, float max);

  std::vector<FootprintBox> boxes_;
  // Boxes that every query tests: a box with a NaN side or a minimum above its maximum, which can
  // overlap a box whose cells it does not cover, and a box over more than kMostCells cells, which
  // would otherwise be copied under each of them (65,535 buildings spanning the landblock would
  // take 16.7 million copies).
  std::vector<FootprintBox> scanned_;
  std::vector<Entry> entries_;
  std::array<std::size_t, kCells * kCells> heads_{};  // per cell, the newest entry or kNoEntry
};

// The records the rule reads, answered by the caller (the bake run backs them with its caches).
// A scene's templates must stay valid until the next scene() call, since the rule walks them
// while it asks for meshes. The rule remembers a template's mesh in the template, so a mesh must
// stay valid as long as the templates that asked for it, and the same id must always give the
// same answer (the run's caches never replace or release an entry).
class SceneryLookups {
 public:
  virtual ~SceneryLookups() = default;
  // The templates of scene `scene_id`, or nullptr when the scene cannot be had.
  virtual const SceneTemplates* scene(std::uint32_t scene_id) = 0;
  // The footprint of model `model_id` (non-empty), or nullptr when it has none.
  virtual const MeshFootprint* mesh(std::uint32_t model_id) = 0;
  // False once a lookup could not be answered at all (reading the record failed) rather than
  // answered "none": the rule then stops, its result is incomplete and the caller discards it,
  // and no template remembers that answer.
  virtual bool complete() const { return true; }
};

// `landblock_base` is the landblock id shifted left by 16 (0xXXYY0000; the low 16 bits are ignored).
std::vector<SceneryPlacement> bake_landblock_impl(const Region& region, const CellLandblock& landblock,
                                                  std::uint32_t landblock_base, SceneryLookups& lookups,
                                                  std::span<const FootprintBox> buildings, BakeMode mode);

}  // namespace marrowvale
