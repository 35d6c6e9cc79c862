/*
 * Decodes a setup model: its parts, keyed locations, placements with their animation hooks,
 * collision shapes, lights and trailing ids. SetupModel::unpack reads the part count once and
 * hands it down, since the per-part arrays and the frames of each placement store no length of
 * their own. Hooks carry no length either, so animation_hook_payload_size derives it from the
 * type.
 */
#include "marrowvale/dat/setup_model.hpp"

#include <utility>

#include <fmt/format.h>

namespace marrowvale {

namespace {

// A u32 count, then that many values of T.
template <class T>
bool counted(Fields& f, std::string_view field, std::vector<T>& out) {
  std::uint32_t n = 0;
  return f(field, n) && f.count(field, out, n);
}

// A u32 count, then that many (u32 key, value) pairs.
template <class Map>
bool counted_keyed(Fields& f, std::string_view field, Map& out) {
  std::uint32_t n = 0;
  return f(field, n) && f.keyed(field, out, n);
}

// Consumes all five values even when some are zero; a zero leaves its slot empty, so 0, 7, 0, 0, 0
// sets only slot 1.
BinResult<std::array<std::optional<std::uint32_t>, 5>> read_trailing_ids(Cursor& c) {
  std::array<std::optional<std::uint32_t>, 5> out{};
  for (auto& id : out) {
    auto r = c.read<std::uint32_t>();
    if (!r) return std::unexpected(std::move(r).error());
    if (*r != 0) id = *r;
  }
  return out;
}

}  // namespace

// A result of 0 means a known type without payload, while nullopt means the length is unknown and
// reading cannot go on.
std::optional<std::size_t> animation_hook_payload_size(std::uint32_t type) {
  switch (type) {
    case 0: case 4: case 17:
      return 0;
    case 1: case 2: case 6: case 14: case 15: case 16: case 18: case 25:
      return 4;
    case 12: case 19: case 23:
      return 8;
    case 8: case 10: case 20: case 22: case 24:
      return 12;
    case 7: case 9: case 11: case 21:
      return 16;
    case 3:
      return 28;
    case 13: case 26:
      return 40;
    // Only the fixed part; the hook reader may add two more bytes.
    case 5:
      return 3;
    default:
      return std::nullopt;
  }
}

BinResult<AnimationHook> Wire<AnimationHook>::read(Cursor& c) {
  const std::uint64_t start = c.pos();
  AnimationHook h;
  Fields f(c);
  f("hook_type", h.hook_type) && f("aux_word", h.aux_word);
  const auto size = animation_hook_payload_size(h.hook_type);
  if (f.ok() && !size) {
    f.fail(BinError::custom(c.pos(), fmt::format("Unsupported AnimationHook type: 0x{:08X}", h.hook_type)));
  }
  // Dereferencing `size` relies on Fields not calling the reader once a failure is recorded.
  f.with("payload", h.payload, [&](Cursor& c) { return read_raw(c, *size); });
  // For type 5, the top bit of the third payload byte announces two further bytes.
  if (f.ok() && h.hook_type == 5 && (h.payload[2] & 0x80) != 0) {
    std::vector<std::uint8_t> more;
    f.with("payload", more, [](Cursor& c) { return read_raw(c, 2); });
    h.payload.insert(h.payload.end(), more.begin(), more.end());
  }
  // Pads the hook, counted from its type word, to a multiple of four.
  std::vector<std::uint8_t> align;
  // The unsigned subtraction wraps, and modulo 4 yields the gap: 11 bytes consumed give 1, 13 give
  // 3. The padding stays in the payload.
  f.with("payload", align, [&](Cursor& c) { return read_raw(c, (start - c.pos()) % 4); });
  h.payload.insert(h.payload.end(), align.begin(), align.end());
  return f.finish(std::move(h));
}

BinResult<PlacementType> PlacementType::read(Cursor& c, std::uint32_t part_count) {
  PlacementType v;
  Fields f(c);
  f.count("frames", v.frames, part_count) && counted(f, "hooks", v.hooks);
  return f.finish(std::move(v));
}

BinResult<SetupModel> SetupModel::unpack(Cursor& c) {
  SetupModel v;
  std::uint32_t num_parts = 0;
  std::int32_t num_placements = 0;
  Fields f(c);
  f("id", v.id) && f("flags", v.flags) && f("num_parts", num_parts) && f.count("parts", v.parts, num_parts);
  if (v.flags & 0x1) f.count("part_words", v.part_words, num_parts);
  if (v.flags & 0x2) f.count("part_vectors", v.part_vectors, num_parts);
  counted_keyed(f, "locations_a", v.locations_a) && counted_keyed(f, "locations_b", v.locations_b) &&
      f("num_placements", num_placements);
  // Checked before the cast below, which would turn -1 into 4294967295.
  if (f.ok() && num_placements < 0) {
    f.fail(BinError::custom(c.pos(), fmt::format("SetupModel 0x{:08X} declared negative placement count {}", v.id,
                                                 num_placements)));
  }
  f.keyed_with("placements", v.placements, static_cast<std::uint32_t>(num_placements),
               [num_parts](Cursor& c) { return PlacementType::read(c, num_parts); }) &&
      counted(f, "cyl_spheres", v.cyl_spheres) && counted(f, "spheres", v.spheres) && f("scalars", v.scalars) &&
      f("sphere_a", v.sphere_a) && f("sphere_b", v.sphere_b) && counted_keyed(f, "lights", v.lights) &&
      f.with("trailing_ids", v.trailing_ids, read_trailing_ids);
  return f.finish(std::move(v));
}

}  // namespace marrowvale
