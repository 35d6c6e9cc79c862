#pragma once

// Wire readers of the geometry values and `Frame`, the placement (position and rotation) that
// landblock objects, buildings, scene templates and model parts carry; and of the raw byte fields
// that records keep without interpreting.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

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

// Raw fields (words, 8-byte values, hook payloads, uv index lists) fail like the numbers around
// them, "failed to fill whole buffer" with the position unchanged, not like a byte sequence.
template <std::size_t N>
BinResult<std::array<std::uint8_t, N>> read_raw(Cursor& c) {
  std::array<std::uint8_t, N> out{};
  if (c.remaining() < N) return std::unexpected(BinError::eof(c.pos()));
  auto bytes = c.bytes(N);
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

inline BinResult<std::vector<std::uint8_t>> read_raw(Cursor& c, std::uint64_t n) {
  if (c.remaining() < n) return std::unexpected(BinError::eof(c.pos()));
  auto bytes = c.bytes(n);
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace marrowvale
