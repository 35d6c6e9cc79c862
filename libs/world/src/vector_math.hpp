#pragma once

// The little double-precision vector arithmetic the meshes are built with: positions stay binary32
// as the records store them, and what is worked out from them is rounded once at the end.

#include <cmath>
#include <optional>

#include "marrowvale/common/math.hpp"

namespace marrowvale {

struct D3 {
  double x = 0, y = 0, z = 0;
};
inline D3 d3(const Vector3& v) { return {v.x, v.y, v.z}; }
inline D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(D3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// `v` made unit length, or nothing when it has no direction to keep.
inline std::optional<Vector3> unit(D3 v) {
  const double n = length(v);
  if (!std::isfinite(n) || n == 0) return std::nullopt;
  return Vector3{static_cast<float>(v.x / n), static_cast<float>(v.y / n), static_cast<float>(v.z / n)};
}

// Twice the area of triangle (a, b, c), along its normal: its corners counter-clockwise seen from
// the side it points to.
inline D3 area_normal(const Vector3& a, const Vector3& b, const Vector3& c) { return cross(d3(b) - d3(a), d3(c) - d3(a)); }

}  // namespace marrowvale
