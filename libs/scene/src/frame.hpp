#pragma once

// The one place where the game's frame (x east, y north, z up) becomes glTF's (+Y up,
// right-handed): every position, normal, translation and rotation written goes through these.

#include <array>
#include <cmath>

#include "marrowvale/common/math.hpp"

namespace marrowvale::scene {

// (x, y, z) → (x, z, −y). Adding +0 turns the −0 of a zero y into 0, so that no "-0.0" is written.
inline std::array<float, 3> gltf_point(float x, float y, float z) { return {x, z, -y + 0.0f}; }
inline std::array<float, 3> gltf_point(const Vector3& p) { return gltf_point(p.x, p.y, p.z); }

// (w, x, y, z) → [x, z, −y, w] made unit length in double precision; a zero or non-finite one is
// the identity, as the engine and the mesh rule take it.
inline std::array<float, 4> gltf_rotation(float w, float x, float y, float z) {
  const double n = std::sqrt(double{w} * w + double{x} * x + double{y} * y + double{z} * z);
  if (!(n > 0.0) || !std::isfinite(n)) return {0.0f, 0.0f, 0.0f, 1.0f};
  return {static_cast<float>(x / n) + 0.0f, static_cast<float>(z / n) + 0.0f, static_cast<float>(-y / n) + 0.0f,
          static_cast<float>(w / n) + 0.0f};
}
inline std::array<float, 4> gltf_rotation(const Quaternion& q) { return gltf_rotation(q.w, q.x, q.y, q.z); }

// A normal converted and made unit length again in double precision, so that the float rounding
// of the conversion never takes it past the tolerance readers hold normals to; +Y where it has
// no length.
inline std::array<float, 3> gltf_normal(const Vector3& v) {
  const std::array<float, 3> c = gltf_point(v);
  const double n = std::sqrt(double{c[0]} * c[0] + double{c[1]} * c[1] + double{c[2]} * c[2]);
  if (!(n > 0.0) || !std::isfinite(n)) return {0.0f, 1.0f, 0.0f};
  return {static_cast<float>(c[0] / n) + 0.0f, static_cast<float>(c[1] / n) + 0.0f, static_cast<float>(c[2] / n) + 0.0f};
}

}  // namespace marrowvale::scene
