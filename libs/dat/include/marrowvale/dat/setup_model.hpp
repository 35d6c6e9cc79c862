#pragma once

// A setup model assembles a multi-part object from graphics objects. The mesh cache uses only
// `parts`; everything else is read so the record is consumed correctly and kept as read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "marrowvale/dat/binread.hpp"
#include "marrowvale/dat/geometry.hpp"

namespace marrowvale {

struct LocationType {
  std::uint32_t part_id = 0;
  Frame frame;
  friend bool operator==(const LocationType&, const LocationType&) = default;
};

struct CylSphere {
  Vector3 origin;
  float radius = 0.0f;
  float height = 0.0f;
  friend bool operator==(const CylSphere&, const CylSphere&) = default;
};

struct LightInfo {
  Frame viewer_space_location;
  std::uint32_t color = 0;  // packed colour word as read
  float intensity = 0.0f;
  float falloff = 0.0f;
  float cone_angle = 0.0f;
  friend bool operator==(const LightInfo&, const LightInfo&) = default;
};

struct AnimationHook {
  std::uint32_t hook_type = 0;  // 0..26
  std::uint32_t aux_word = 0;
  // Raw payload plus the alignment bytes that bring the hook to a multiple of four.
  std::vector<std::uint8_t> payload;
  friend bool operator==(const AnimationHook&, const AnimationHook&) = default;
};

// Highest hook type the format knows.
inline constexpr std::uint32_t kMaxAnimationHookType = 26;

// Payload bytes of a hook of `type` before its alignment, or nothing for a type above 26. Type 5
// is the odd one: 3 bytes (a byte and a u16), plus a second u16 when the first has its top bit set.
std::optional<std::size_t> animation_hook_payload_size(std::uint32_t type);

struct PlacementType {
  std::vector<Frame> frames;  // one per part, in part order
  std::vector<AnimationHook> hooks;
  friend bool operator==(const PlacementType&, const PlacementType&) = default;

  // Reads exactly `part_count` frames (no count on the wire), then the hooks.
  static BinResult<PlacementType> read(Cursor& c, std::uint32_t part_count);
};

struct SetupModel {
  std::uint32_t id = 0;
  std::uint32_t flags = 0;
  std::vector<std::uint32_t> parts;  // graphics object ids
  std::vector<std::uint32_t> part_words;  // flags bit 0; one per part
  std::vector<Vector3> part_vectors;      // flags bit 1; one per part
  std::map<std::uint32_t, LocationType> locations_a;
  std::map<std::uint32_t, LocationType> locations_b;
  std::map<std::uint32_t, PlacementType> placements;
  std::vector<CylSphere> cyl_spheres;
  std::vector<Sphere> spheres;
  std::array<std::uint32_t, 4> scalars{};  // bit patterns as read
  Sphere sphere_a;
  Sphere sphere_b;
  std::map<std::uint32_t, LightInfo> lights;
  std::array<std::optional<std::uint32_t>, 5> trailing_ids{};  // a stored 0 is absent
  friend bool operator==(const SetupModel&, const SetupModel&) = default;

  static BinResult<SetupModel> unpack(Cursor& c);
};

template <>
struct Wire<AnimationHook> {
  static constexpr std::uint64_t min_size = 8;
  static BinResult<AnimationHook> read(Cursor& c);
};

template <>
struct Wire<LocationType> {
  static constexpr std::uint64_t min_size = 32;
  static BinResult<LocationType> read(Cursor& c) {
    LocationType v;
    Fields f(c, "LocationType");
    f("part_id", v.part_id) && f("frame", v.frame);
    return f.finish(std::move(v));
  }
};

template <>
struct Wire<CylSphere> {
  static constexpr std::uint64_t min_size = 20;
  static BinResult<CylSphere> read(Cursor& c) {
    CylSphere v;
    Fields f(c, "CylSphere");
    f("origin", v.origin) && f("radius", v.radius) && f("height", v.height);
    return f.finish(std::move(v));
  }
};

template <>
struct Wire<LightInfo> {
  static constexpr std::uint64_t min_size = 44;
  static BinResult<LightInfo> read(Cursor& c) {
    LightInfo v;
    Fields f(c, "LightInfo");
    f("viewer_space_location", v.viewer_space_location) && f("color", v.color) &&
        f("intensity", v.intensity) && f("falloff", v.falloff) && f("cone_angle", v.cone_angle);
    return f.finish(std::move(v));
  }
};

}  // namespace marrowvale
