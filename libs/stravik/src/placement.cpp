#include "marrowvale/stravik/engine.hpp"

#include <math.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <limits>

#include "float_conv.hpp"
#include "marrowvale/stravik/height.hpp"

// The scenery rule of the reference server's loader. Types, constants, comparisons and the order
// of every float operation are part of the bit-for-bit agreement with it: a double where it uses
// double, a float where it uses float, libm where it calls libm.

namespace marrowvale {
namespace {

// The double nearest to the decimal 2.3283064e-10: just below 2^-32, so a unit value never
// reaches 1.
constexpr double kUnit = std::bit_cast<double>(std::uint64_t{0x3DEFFFFFF79322D5});
static_assert(kUnit == 2.3283064e-10);
static_assert(kUnit < 0x1p-32);

// Degrees to radians as the reference has it: the float 0.0174533 widened, not pi/180.
constexpr double kDegree = std::bit_cast<double>(std::uint64_t{0x3F91DF4720000000});
static_assert(kDegree == static_cast<double>(0.0174533f));

constexpr std::uint32_t kSelScene = 11257;
constexpr std::uint32_t kSelFrequency = 23399;
constexpr std::uint32_t kSelQuadrant = 59371;
constexpr std::uint32_t kSelDisplaceX = 45773;
constexpr std::uint32_t kSelDisplaceY = 72719;
constexpr std::uint32_t kSelHeading = 63127;
constexpr std::uint32_t kSelScale = 32593;

// The scenery hash of one vertex's global cell coordinates; wraps on every operation.
struct VertexHash {
  std::uint32_t gx;
  std::uint32_t gy;

  std::uint32_t hash(std::uint32_t selector) const {
    return gx * 0xBDE41C43u + gy * 0x6C1AC587u + selector * (gx * gy * 0xAEEE4011u + 0x8F76D049u);
  }
  double unit(std::uint32_t selector) const { return static_cast<double>(hash(selector)) * kUnit; }
};

bool is_road(const CellLandblock& landblock, float px, float py) {
  const std::int32_t cx = detail::saturate_i32(::floorf(px / kCellMetres));
  const std::int32_t cy = detail::saturate_i32(::floorf(py / kCellMetres));
  if (cx < 0 || cy < 0) return false;
  // Stride 8, not the grid's 9: the reference indexes the vertex-ordered words as if they were
  // cells, so cell (1, 0) consults the word of vertex (0, 8).
  const std::int64_t r = 8 * std::int64_t{cx} + cy;
  if (r >= static_cast<std::int64_t>(landblock.terrain.size())) return false;
  return (landblock.terrain[static_cast<std::size_t>(r)] & 0x3u) != 0;
}

// The scene list a terrain word names, or nullptr when any index along the way is out of range.
const std::vector<std::uint32_t>* scene_list(const Region& region, std::uint16_t word) {
  const std::uint32_t terrain_type = (word >> 2) & 0x1Fu;
  const std::uint32_t slot = (word >> 11) & 0x1Fu;
  const auto& terrain_types = region.terrain.terrain_types;
  if (terrain_type >= terrain_types.size()) return nullptr;
  const auto& indexes = terrain_types[terrain_type].scene_type_indexes;
  if (slot >= indexes.size()) return nullptr;
  const std::uint32_t k = indexes[slot];
  const auto& scene_types = region.scene->scene_types;
  if (k >= scene_types.size()) return nullptr;
  const auto& scenes = scene_types[k].scenes;
  return scenes.empty() ? nullptr : &scenes;
}

}  // namespace

SceneTemplates::SceneTemplates(std::vector<ObjectDesc> objects) : objects_(std::move(objects)) {
  // A slope is atanf of a square root: never below +0, never above atanf(+inf), or NaN, which
  // passes both tests. A range from at most 0 to at least atanf(+inf) therefore passes every slope.
  const float steepest = ::atanf(std::numeric_limits<float>::infinity());
  gates_.reserve(objects_.size());
  rules_.reserve(objects_.size());
  for (const ObjectDesc& t : objects_) {
    gates_.push_back(t.external_id != 0 ? -std::numeric_limits<double>::infinity() : static_cast<double>(t.frequency));
    rules_.push_back({t.obj_id, t.frame.origin.x, t.frame.origin.y, t.displace_x, t.displace_y, t.max_rotation,
                      t.min_scale, t.max_scale, t.min_slope, t.max_slope,
                      !(t.min_slope > 0.0f) && !(t.max_slope < steepest), {}});
  }
}

bool overlaps(const FootprintBox& a, const FootprintBox& b) {
  return !(b.min_x > a.max_x || a.min_x > b.max_x || b.min_y > a.max_y || a.min_y > b.max_y);
}

void BoxSet::clear() {
  boxes_.clear();
  scanned_.clear();
  entries_.clear();
  heads_.fill(kNoEntry);
}

// Two boxes overlap when, on each axis, each one's minimum is at most the other's maximum. The
// cell of a coordinate never decreases as the coordinate grows (rounding and clamping included),
// so two overlapping boxes that both have min <= max and no NaN share at least one cell. Which
// cell a coordinate on a border gets does not matter, only that the rule is the same for all.
bool BoxSet::gridded(const FootprintBox& box) { return box.min_x <= box.max_x && box.min_y <= box.max_y; }

// Only for the sides of a gridded box, which are never NaN; infinities land in the edge cells.
BoxSet::Span BoxSet::cells(float min, float max) {
  auto cell = [](float v) {
    constexpr float kPerUnit = kCells / kLandblockMetres;
    constexpr float kLast = kCells - 1;
    const float c = v * kPerUnit;
    const float low = c > 0.0f ? c : 0.0f;
    return static_cast<int>(low < kLast ? low : kLast);
  };
  return {cell(min), cell(max)};
}

void BoxSet::push_back(const FootprintBox& box) {
  boxes_.push_back(box);
  if (!gridded(box)) {
    scanned_.push_back(box);
    return;
  }
  const Span xs = cells(box.min_x, box.max_x);
  const Span ys = cells(box.min_y, box.max_y);
  if ((xs.last - xs.first + 1) * (ys.last - ys.first + 1) > kMostCells) {
    scanned_.push_back(box);
    return;
  }
  for (int cx = xs.first; cx <= xs.last; ++cx) {
    for (int cy = ys.first; cy <= ys.last; ++cy) {
      std::size_t& head = heads_[static_cast<std::size_t>(cx * kCells + cy)];
      entries_.push_back({box, head});
      head = entries_.size() - 1;
    }
  }
}

bool BoxSet::overlaps_any(const FootprintBox& box) const {
  if (!gridded(box)) {
    for (const FootprintBox& other : boxes_) {
      if (overlaps(box, other)) return true;
    }
    return false;
  }
  for (const FootprintBox& other : scanned_) {
    if (overlaps(box, other)) return true;
  }
  const Span xs = cells(box.min_x, box.max_x);
  const Span ys = cells(box.min_y, box.max_y);
  for (int cx = xs.first; cx <= xs.last; ++cx) {
    for (int cy = ys.first; cy <= ys.last; ++cy) {
      for (std::size_t e = heads_[static_cast<std::size_t>(cx * kCells + cy)]; e != kNoEntry; e = entries_[e].next) {
        if (overlaps(box, entries_[e].box)) return true;
      }
    }
  }
  return false;
}

std::vector<SceneryPlacement> bake_landblock_impl(const Region& region, const CellLandblock& landblock,
                                                  std::uint32_t landblock_base, SceneryLookups& lookups,
                                                  std::span<const FootprintBox> buildings, BakeMode mode) {
  std::vector<SceneryPlacement> placements;
  if (!region.scene) return placements;
  placements.reserve(128);  // a busy landblock holds about a hundred

  const HeightGrid grid = vertex_heights(region, landblock);
  const std::uint32_t landblock_id = landblock_base >> 16;
  const std::uint32_t block_x = (landblock_base >> 24) & 0xFFu;
  const std::uint32_t block_y = (landblock_base >> 16) & 0xFFu;
  // Buildings first, then every accepted placement: a candidate overlapping any of them is
  // dropped. Kept between calls for its storage only.
  thread_local BoxSet taken;
  taken.clear();
  for (const FootprintBox& b : buildings) taken.push_back(b);

  for (std::uint32_t i = 0; i < landblock.terrain.size(); ++i) {
    const std::uint32_t vx = i / 9;
    const std::uint32_t vy = i % 9;
    const std::vector<std::uint32_t>* scenes = scene_list(region, landblock.terrain[i]);
    if (scenes == nullptr) continue;

    const VertexHash cell{8 * block_x + vx, 8 * block_y + vy};
    std::uint64_t j = detail::saturate_u64(static_cast<double>(scenes->size()) * cell.unit(kSelScene));
    if (j >= scenes->size()) j = 0;
    const SceneTemplates* scene = lookups.scene((*scenes)[j]);
    if (scene == nullptr && !lookups.complete()) return {};
    if (scene == nullptr || scene->objects().empty()) continue;
    const std::span<const SceneTemplates::Rule> templates = scene->rules();
    const std::span<const double> gates = scene->gates();

    const double frequency = cell.unit(kSelFrequency);
    const double quadrant = cell.unit(kSelQuadrant);
    const float ox = kCellMetres * static_cast<float>(vx);
    const float oy = kCellMetres * static_cast<float>(vy);

    // The frequency test, and no external template: the value drawn is never below zero, so
    // minus infinity never passes. Whether a template passes is a coin toss, so the tests of up
    // to 64 templates go into a bit mask first rather than into a branch each.
    for (std::size_t base = 0; base < gates.size(); base += 64) {
      const std::size_t count = std::min<std::size_t>(64, gates.size() - base);
      std::uint64_t passing = 0;
      for (std::size_t k = 0; k < count; ++k) passing |= std::uint64_t{gates[base + k] > frequency} << k;
      for (; passing != 0; passing &= passing - 1) {
        const auto n = static_cast<std::uint32_t>(base + static_cast<std::size_t>(std::countr_zero(passing)));
        const SceneTemplates::Rule& t = templates[n];

        float dx = t.origin_x;
        if (!(t.displace_x <= 0.0f)) {
          dx = static_cast<float>(static_cast<double>(t.origin_x) +
                                  static_cast<double>(t.displace_x) * cell.unit(n + kSelDisplaceX));
        }
        float dy = t.origin_y;
        if (!(t.displace_y <= 0.0f)) {
          dy = static_cast<float>(static_cast<double>(t.origin_y) +
                                  static_cast<double>(t.displace_y) * cell.unit(n + kSelDisplaceY));
        }

        // The quadrant value picks 0 to 3 counter-clockwise quarter turns of the offset about the vertex.
        float rx = dx;
        float ry = dy;
        if (quadrant >= 0.75) {
          rx = dy;
          ry = -dx;
        } else if (quadrant >= 0.5) {
          rx = -dx;
          ry = -dy;
        } else if (quadrant >= 0.25) {
          rx = -dy;
          ry = dx;
        }
        const float px = rx + ox;
        const float py = ry + oy;

        if (px > kLandblockMetres || px < 0.0f || py < 0.0f || py > kLandblockMetres) continue;
        if (is_road(landblock, px, py)) continue;

        if (mode == BakeMode::Strict && !t.any_slope) {
          const float s = slope_at(grid, px, py);
          if (t.min_slope > s || s > t.max_slope) continue;
        }

        // Asked before the turn and the scale are drawn, which are pure, so that a template without
        // a footprint costs no pow.
        const MeshFootprint* mesh = t.mesh.value.load(std::memory_order_acquire);
        if (mesh == SceneTemplates::MeshMemo::not_asked()) {
          mesh = lookups.mesh(t.obj_id);
          if (mesh == nullptr && !lookups.complete()) return {};
          t.mesh.value.store(mesh, std::memory_order_release);
        }
        if (mesh == nullptr || mesh->empty()) continue;

        float h = 0.0f;
        if (!(t.max_rotation <= 0.0f)) {
          h = static_cast<float>((static_cast<double>(t.max_rotation) * cell.unit(n + kSelHeading)) * kDegree);
        }

        float scale = t.max_scale;
        if (t.min_scale != t.max_scale) {
          const double min_scale = t.min_scale;
          scale = static_cast<float>(::pow(static_cast<double>(t.max_scale) / min_scale, cell.unit(n + kSelScale)) *
                                     min_scale);
        }

        float sn = 0.0f;
        float cs = 0.0f;
        ::sincosf(h, &sn, &cs);
        const FootprintBox box = mesh->box(sn, cs, scale, px, py);
        if (taken.overlaps_any(box)) continue;

        // Height and orientation only matter for a candidate that stays; both are pure, so working
        // them out last changes nothing but the time spent on the dropped ones.
        const float z = mode == BakeMode::Strict ? bilinear_height_from_grid(grid, px, py)
                                                 : triangle_plane_height_from_grid(grid, landblock_id, px, py);
        float qz = 0.0f;
        float qw = 0.0f;
        ::sincosf(h * 0.5f, &qz, &qw);
        taken.push_back(box);
        placements.push_back({t.obj_id, px, py, z, qw, 0.0f, 0.0f, qz, scale, vx, vy, n});
      }
    }
  }
  return placements;
}

}  // namespace marrowvale
