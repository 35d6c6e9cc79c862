/*
 * Keeps a scene as its id and an ordered list of object templates. The `Wire` reader for one
 * template forwards to `ObjectDesc::unpack`, so the field order is defined in a single place.
 */
#pragma once

// A scene: a reusable set of scenery object templates that the placement rule walks per vertex.

#include <array>
#include <cstdint>
#include <vector>

#include "marrowvale/dat/binread.hpp"
#include "marrowvale/dat/geometry.hpp"

namespace marrowvale {

struct ObjectDesc {
  std::uint32_t obj_id = 0;
  Frame frame;
  float frequency = 0.0f;
  float displace_x = 0.0f;
  float displace_y = 0.0f;
  float min_scale = 0.0f;
  float max_scale = 0.0f;
  float max_rotation = 0.0f;
  float min_slope = 0.0f;
  float max_slope = 0.0f;
  std::array<std::uint8_t, 4> word_a{};
  std::array<std::uint8_t, 4> word_b{};
  std::uint32_t external_id = 0;

  static BinResult<ObjectDesc> unpack(Cursor& c);
  friend bool operator==(const ObjectDesc&, const ObjectDesc&) = default;
};

template <>
struct Wire<ObjectDesc> {
  // 4 for the id, 28 for the frame, 8 floats of 4, then two raw words and an id of 4 each: 4 + 28
  // + 32 + 12 = 76. Adding a field to the format changes this sum.
  static constexpr std::uint64_t min_size = 76;
  static BinResult<ObjectDesc> read(Cursor& c) { return ObjectDesc::unpack(c); }
};

struct Scene {
  std::uint32_t id = 0;
  std::vector<ObjectDesc> objects;
  friend bool operator==(const Scene&, const Scene&) = default;

  static BinResult<Scene> unpack(Cursor& c);
};

}  // namespace marrowvale
