#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "marrowvale/stravik/engine.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The footprint box is the innermost loop of the whole bake: every candidate that survives the
// cheap tests turns every vertex of its model. Four vertices go through the SSE2 lanes at once.
// Each lane performs the same single-precision multiply, subtract and add as the scalar code, in
// the same order, so every coordinate is bit-identical; MINPS/MAXPS keep the current bound when
// the new value is NaN or not strictly beyond it, exactly as the strict comparisons do. Only the
// sign of a zero bound may depend on the order lanes are merged, and no comparison can tell the
// two zeros apart.

namespace marrowvale {

static_assert(sizeof(Vector3) == 3 * sizeof(float), "vertices are read as packed float triples");

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

void grow(FootprintBox& box, float vx, float vy, float sn, float cs, float scale, float x, float y) {
  const float sx = vx * scale;
  const float sy = vy * scale;
  const float wx = (cs * sx - sn * sy) + x;
  const float wy = (sn * sx + cs * sy) + y;
  // A single vertex may set both ends, so the tests are independent.
  if (wx < box.min_x) box.min_x = wx;
  if (wx > box.max_x) box.max_x = wx;
  if (wy < box.min_y) box.min_y = wy;
  if (wy > box.max_y) box.max_y = wy;
}

#if defined(__SSE2__)
// Four vertices at a time into running lane-wise bounds.
class Lanes {
 public:
  Lanes(float sin_h, float cos_h, float scale, float x, float y)
      : sn_(_mm_set1_ps(sin_h)), cs_(_mm_set1_ps(cos_h)), sc_(_mm_set1_ps(scale)), tx_(_mm_set1_ps(x)),
        ty_(_mm_set1_ps(y)) {}

  void add(__m128 vx, __m128 vy) {
    const __m128 sx = _mm_mul_ps(vx, sc_);
    const __m128 sy = _mm_mul_ps(vy, sc_);
    const __m128 wx = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(cs_, sx), _mm_mul_ps(sn_, sy)), tx_);
    const __m128 wy = _mm_add_ps(_mm_add_ps(_mm_mul_ps(sn_, sx), _mm_mul_ps(cs_, sy)), ty_);
    // MINPS(a, b) is (a < b) ? a : b and MAXPS(a, b) is (a > b) ? a : b.
    min_x_ = _mm_min_ps(wx, min_x_);
    max_x_ = _mm_max_ps(wx, max_x_);
    min_y_ = _mm_min_ps(wy, min_y_);
    max_y_ = _mm_max_ps(wy, max_y_);
  }

  // The lanes never hold a NaN (a NaN coordinate never replaces a bound), so folding them with
  // MINPS/MAXPS gives the extreme lane whatever the order.
  FootprintBox box() const {
    return {lowest(min_x_), lowest(min_y_), highest(max_x_), highest(max_y_)};
  }

  static float lowest(__m128 v) {
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtss_f32(v);
  }
  static float highest(__m128 v) {
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtss_f32(v);
  }

 private:
  __m128 sn_, cs_, sc_, tx_, ty_;
  __m128 min_x_ = _mm_set1_ps(kInf);
  __m128 min_y_ = _mm_set1_ps(kInf);
  __m128 max_x_ = _mm_set1_ps(-kInf);
  __m128 max_y_ = _mm_set1_ps(-kInf);
};
#endif

// Keeps, for one diagonal direction (sign_x, sign_y), every point that no other point matches or
// beats in both sign_x·x and sign_y·y: sorted by the first key, best first, a point survives
// only when its second key beats every point before it. Of equal points the first survives.
void mark_staircase(std::span<const Vector3> vs, std::vector<std::uint32_t>& order, float sign_x, float sign_y,
                    std::vector<bool>& keep) {
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const float ax = sign_x * vs[a].x;
    const float bx = sign_x * vs[b].x;
    if (ax != bx) return ax > bx;
    return sign_y * vs[a].y > sign_y * vs[b].y;
  });
  float best = -kInf;
  for (std::uint32_t i : order) {
    const float key = sign_y * vs[i].y;
    if (key > best) {
      best = key;
      keep[i] = true;
    }
  }
}

}  // namespace

FootprintBox rotated_box(std::span<const Vector3> vertices, float sin_h, float cos_h, float scale, float x, float y) {
  FootprintBox box{kInf, kInf, -kInf, -kInf};
  std::size_t i = 0;
#if defined(__SSE2__)
  if (vertices.size() >= 4) {
    Lanes lanes(sin_h, cos_h, scale, x, y);
    for (; i + 4 <= vertices.size(); i += 4) {
      const Vector3* v = vertices.data() + i;
      lanes.add(_mm_setr_ps(v[0].x, v[1].x, v[2].x, v[3].x), _mm_setr_ps(v[0].y, v[1].y, v[2].y, v[3].y));
    }
    box = lanes.box();
  }
#endif
  for (; i < vertices.size(); ++i) grow(box, vertices[i].x, vertices[i].y, sin_h, cos_h, scale, x, y);
  return box;
}

// Why a few vertices give the whole box. Each turned coordinate, such as (cos·sx − sin·sy) + x
// with sx = v.x·scale and sy = v.y·scale, is built from correctly rounded products and sums, and
// rounding to nearest never reverses an order: with the angle, scale and offset fixed, and as
// long as no value becomes infinite or NaN, the coordinate never decreases (or never increases,
// depending on the signs of scale, sine and cosine) as v.x grows, and likewise as v.y grows. Its
// largest and smallest values over the vertices are therefore reached at a vertex that no other
// vertex matches or beats towards one of the four diagonal directions; the union of those four
// staircases yields the same bounds, as values. The shortcut is taken only when every coordinate
// is finite, the sine and cosine are not NaN, and reach·|scale| and reach·|scale|·|sin or cos|
// are far below the float range, so that no product or difference can overflow into an infinity
// (and from there, times a zero sine or minus another infinity, into a NaN that a dropped vertex
// would not have produced). Only the sign of a zero bound may differ, which no comparison sees.
MeshFootprint::MeshFootprint(std::vector<Vector3> vertices) : vertices_(std::move(vertices)) {
  for (const Vector3& v : vertices_) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y)) {
      reach_ = std::numeric_limits<double>::infinity();
      return;
    }
    reach_ = std::max({reach_, std::fabs(static_cast<double>(v.x)), std::fabs(static_cast<double>(v.y))});
  }
  std::vector<std::uint32_t> order(vertices_.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<bool> keep(vertices_.size(), false);
  for (const float sign_x : {1.0f, -1.0f}) {
    for (const float sign_y : {1.0f, -1.0f}) mark_staircase(vertices_, order, sign_x, sign_y, keep);
  }
  std::vector<std::uint32_t> bounding;
  for (std::uint32_t i = 0; i < vertices_.size(); ++i) {
    if (keep[i]) bounding.push_back(i);
  }
  bounding_count_ = bounding.size();
  // Whole groups of four for the vector lanes: a repeated vertex cannot move a bound.
  while (bounding.size() % 4 != 0) bounding.push_back(bounding.front());
  lanes_.reserve(2 * bounding.size());
  for (std::size_t g = 0; g < bounding.size(); g += 4) {
    for (std::size_t k = 0; k < 4; ++k) lanes_.push_back(vertices_[bounding[g + k]].x);
    for (std::size_t k = 0; k < 4; ++k) lanes_.push_back(vertices_[bounding[g + k]].y);
  }
}

FootprintBox MeshFootprint::box(float sin_h, float cos_h, float scale, float x, float y) const {
  constexpr double kSafeReach = 1e38;  // twice this is still below the largest float
  const double s = std::fabs(static_cast<double>(sin_h));
  const double c = std::fabs(static_cast<double>(cos_h));
  // The largest factor a coordinate meets: the scale, then the scale times the sine or cosine.
  const double gain = std::fabs(static_cast<double>(scale)) * std::max({1.0, s, c});
  if (std::isnan(s) || std::isnan(c) || !(gain * reach_ <= kSafeReach)) {
    return rotated_box(vertices_, sin_h, cos_h, scale, x, y);
  }
  const float* group = lanes_.data();
  const float* end = group + lanes_.size();
#if defined(__SSE2__)
  Lanes lanes(sin_h, cos_h, scale, x, y);
  for (; group != end; group += 8) lanes.add(_mm_loadu_ps(group), _mm_loadu_ps(group + 4));
  return lanes.box();
#else
  FootprintBox box{kInf, kInf, -kInf, -kInf};
  for (; group != end; group += 8) {
    for (int k = 0; k < 4; ++k) grow(box, group[k], group[4 + k], sin_h, cos_h, scale, x, y);
  }
  return box;
#endif
}

}  // namespace marrowvale
