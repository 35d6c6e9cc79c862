#pragma once

// The two records every landblock has in the cell archive: its terrain (`CellLandblock`, id
// 0xXXYYFFFF) and its static objects and buildings (`LandblockInfo`, id 0xXXYYFFFE).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "marrowvale/dat/error.hpp"
#include "marrowvale/dat/geometry.hpp"

namespace marrowvale {

// The ids of landblock 0xXXYY's two records in the cell archive.
constexpr std::uint32_t terrain_record_id(std::uint16_t landblock) { return (std::uint32_t{landblock} << 16) | 0xFFFF; }
constexpr std::uint32_t object_record_id(std::uint16_t landblock) { return (std::uint32_t{landblock} << 16) | 0xFFFE; }
// The landblock whose terrain record `id` is; nothing for a record of any other kind.
constexpr std::optional<std::uint16_t> terrain_record_landblock(std::uint32_t id) {
  if ((id & 0xFFFF) != 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(id >> 16);
}

struct CellLandblock {
  std::uint32_t id = 0;
  std::uint32_t has_objects = 0;
  std::array<std::uint16_t, 81> terrain{};  // vertex order, index 9*vx + vy
  std::array<std::uint8_t, 81> height{};
  friend bool operator==(const CellLandblock&, const CellLandblock&) = default;

  static DatResult<CellLandblock> unpack(std::span<const std::uint8_t> payload);
};

struct Stab {
  std::uint32_t id = 0;
  Frame frame;
  friend bool operator==(const Stab&, const Stab&) = default;
};

struct PortalInternal {
  std::uint16_t flags = 0;
  std::uint16_t other_cell_id = 0;
  std::uint16_t other_portal_id = 0;
  std::vector<std::uint16_t> stab_list;
  friend bool operator==(const PortalInternal&, const PortalInternal&) = default;
};

struct BuildInfo {
  std::uint32_t model_id = 0;
  Frame frame;
  std::uint32_t num_leaves = 0;
  std::vector<PortalInternal> portals;
  friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};

struct RestrictionTable {
  std::map<std::uint32_t, std::uint32_t> tables;
  friend bool operator==(const RestrictionTable&, const RestrictionTable&) = default;
};

struct LandblockInfo {
  std::uint32_t id = 0;
  std::uint32_t num_cells = 0;
  std::vector<Stab> objects;
  std::uint16_t pack_mask = 0;
  std::vector<BuildInfo> buildings;
  std::optional<RestrictionTable> restriction_tables;
  friend bool operator==(const LandblockInfo&, const LandblockInfo&) = default;

  static DatResult<LandblockInfo> unpack(std::span<const std::uint8_t> payload);
};

// Element readers: on failure the cursor goes back to where the structure began.
template <>
struct Wire<Stab> {
  static constexpr std::uint64_t min_size = 32;
  static BinResult<Stab> read(Cursor& c);
};
template <>
struct Wire<PortalInternal> {
  static constexpr std::uint64_t min_size = 8;
  static BinResult<PortalInternal> read(Cursor& c);
};
template <>
struct Wire<BuildInfo> {
  static constexpr std::uint64_t min_size = 40;
  static BinResult<BuildInfo> read(Cursor& c);
};
template <>
struct Wire<RestrictionTable> {
  static constexpr std::uint64_t min_size = 4;
  static BinResult<RestrictionTable> read(Cursor& c);
};

}  // namespace marrowvale
