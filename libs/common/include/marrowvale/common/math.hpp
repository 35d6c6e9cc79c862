#pragma once

// Geometry values as they are stored in the archives: little-endian binary32 components,
// fields in wire order, no invariants (a quaternion need not be normalised).

namespace marrowvale {

struct Vector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  friend bool operator==(const Vector3&, const Vector3&) = default;
};

// Scalar part first, as on the wire.
struct Quaternion {
  float w = 0.0f;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

struct Plane {
  Vector3 normal;
  float d = 0.0f;
  friend bool operator==(const Plane&, const Plane&) = default;
};

struct Sphere {
  Vector3 center;
  float radius = 0.0f;
  friend bool operator==(const Sphere&, const Sphere&) = default;
};

}  // namespace marrowvale
