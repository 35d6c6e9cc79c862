#include <limits>

#include "marrowvale/stravik/placement.hpp"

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

void grow(FootprintBox& box, const Vector3& v, float sn, float cs, float scale, float x, float y) {
  const float sx = v.x * scale;
  const float sy = v.y * scale;
  const float wx = (cs * sx - sn * sy) + x;
  const float wy = (sn * sx + cs * sy) + y;
  // A single vertex may set both ends, so the tests are independent.
  if (wx < box.min_x) box.min_x = wx;
  if (wx > box.max_x) box.max_x = wx;
  if (wy < box.min_y) box.min_y = wy;
  if (wy > box.max_y) box.max_y = wy;
}

}  // namespace

FootprintBox rotated_box(std::span<const Vector3> vertices, float sin_h, float cos_h, float scale, float x, float y) {
  FootprintBox box{kInf, kInf, -kInf, -kInf};
  std::size_t i = 0;
#if defined(__SSE2__)
  if (vertices.size() >= 4) {
    const __m128 sn = _mm_set1_ps(sin_h);
    const __m128 cs = _mm_set1_ps(cos_h);
    const __m128 sc = _mm_set1_ps(scale);
    const __m128 tx = _mm_set1_ps(x);
    const __m128 ty = _mm_set1_ps(y);
    __m128 min_x = _mm_set1_ps(kInf);
    __m128 min_y = _mm_set1_ps(kInf);
    __m128 max_x = _mm_set1_ps(-kInf);
    __m128 max_y = _mm_set1_ps(-kInf);
    for (; i + 4 <= vertices.size(); i += 4) {
      const Vector3* v = vertices.data() + i;
      const __m128 vx = _mm_setr_ps(v[0].x, v[1].x, v[2].x, v[3].x);
      const __m128 vy = _mm_setr_ps(v[0].y, v[1].y, v[2].y, v[3].y);
      const __m128 sx = _mm_mul_ps(vx, sc);
      const __m128 sy = _mm_mul_ps(vy, sc);
      const __m128 wx = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(cs, sx), _mm_mul_ps(sn, sy)), tx);
      const __m128 wy = _mm_add_ps(_mm_add_ps(_mm_mul_ps(sn, sx), _mm_mul_ps(cs, sy)), ty);
      // MINPS(a, b) is (a < b) ? a : b and MAXPS(a, b) is (a > b) ? a : b.
      min_x = _mm_min_ps(wx, min_x);
      max_x = _mm_max_ps(wx, max_x);
      min_y = _mm_min_ps(wy, min_y);
      max_y = _mm_max_ps(wy, max_y);
    }
    alignas(16) float lanes[4][4];
    _mm_store_ps(lanes[0], min_x);
    _mm_store_ps(lanes[1], min_y);
    _mm_store_ps(lanes[2], max_x);
    _mm_store_ps(lanes[3], max_y);
    for (int k = 0; k < 4; ++k) {
      if (lanes[0][k] < box.min_x) box.min_x = lanes[0][k];
      if (lanes[1][k] < box.min_y) box.min_y = lanes[1][k];
      if (lanes[2][k] > box.max_x) box.max_x = lanes[2][k];
      if (lanes[3][k] > box.max_y) box.max_y = lanes[3][k];
    }
  }
#endif
  for (; i < vertices.size(); ++i) grow(box, vertices[i], sin_h, cos_h, scale, x, y);
  return box;
}

}  // namespace marrowvale
