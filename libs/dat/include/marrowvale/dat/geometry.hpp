#pragma once

// Wire readers of the geometry values and `Frame`, the placement (position and rotation) that
// landblock objects, buildings, scene templates and model parts carry.

#include "marrowvale/common/math.hpp"
#include "marrowvale/dat/binread.hpp"

namespace marrowvale {

struct Frame {
  Vector3 origin;
  Quaternion orientation;
  friend bool operator==(const Frame&, const Frame&) = default;
};

template <>
struct Wire<Vector3> {
  static constexpr std::uint64_t min_size = 12;
  static BinResult<Vector3> read(Cursor& c) {
    Vector3 v;
    Fields f(c, "Vector3");
    f("x", v.x) && f("y", v.y) && f("z", v.z);
    return f.finish(std::move(v));
  }
};

template <>
struct Wire<Quaternion> {
  static constexpr std::uint64_t min_size = 16;
  static BinResult<Quaternion> read(Cursor& c) {
    Quaternion q;
    Fields f(c, "Quaternion");
    f("w", q.w) && f("x", q.x) && f("y", q.y) && f("z", q.z);
    return f.finish(std::move(q));
  }
};

template <>
struct Wire<Plane> {
  static constexpr std::uint64_t min_size = 16;
  static BinResult<Plane> read(Cursor& c) {
    Plane p;
    Fields f(c, "Plane");
    f("normal", p.normal) && f("d", p.d);
    return f.finish(std::move(p));
  }
};

template <>
struct Wire<Sphere> {
  static constexpr std::uint64_t min_size = 16;
  static BinResult<Sphere> read(Cursor& c) {
    Sphere s;
    Fields f(c, "Sphere");
    f("center", s.center) && f("radius", s.radius);
    return f.finish(std::move(s));
  }
};

template <>
struct Wire<Frame> {
  static constexpr std::uint64_t min_size = 28;
  static BinResult<Frame> read(Cursor& c) {
    Frame fr;
    Fields f(c, "Frame");
    f("origin", fr.origin) && f("orientation", fr.orientation);
    return f.finish(std::move(fr));
  }
};

}  // namespace marrowvale
