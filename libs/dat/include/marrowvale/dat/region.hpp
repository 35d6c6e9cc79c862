/*
 * Holds one region record as plain values that compare member by member; copying a `Region` copies
 * its nested lists too. Scenery data is followed from `Region::terrain` to a `TerrainType`,
 * through its indexes into `SceneDesc::scene_types`, and on to the scene ids listed in that
 * `SceneType`. `Region::scene` is optional, so that path needs a presence check first. Nothing in
 * these structs ties one member to another, so code that edits one must keep the others in step.
 */
#pragma once

// The region record: land height table, terrain types with their scene-type indexes, scene types
// with their scene ids, and the parts the engine only reads past (calendar, sky, sound, surfaces).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "marrowvale/dat/binread.hpp"
#include "marrowvale/dat/game_time.hpp"

namespace marrowvale {

using Word = std::array<std::uint8_t, 4>;  // four bytes stored as read, never interpreted

struct SkyEntry {
  std::array<Word, 9> words{};
  friend bool operator==(const SkyEntry&, const SkyEntry&) = default;
};
struct SkyTimeEntry {
  std::array<Word, 6> words{};
  friend bool operator==(const SkyTimeEntry&, const SkyTimeEntry&) = default;
};
struct SkyTimeOfDay {
  std::array<Word, 11> words{};
  std::vector<SkyTimeEntry> time_entries;
  friend bool operator==(const SkyTimeOfDay&, const SkyTimeOfDay&) = default;
};
struct DayGroup {
  std::uint32_t value = 0;
  std::string name;
  std::vector<SkyEntry> sky_entries;
  std::vector<SkyTimeOfDay> sky_times;
  friend bool operator==(const DayGroup&, const DayGroup&) = default;
};
struct SkyDesc {
  // Kept as bytes, so equality is bit for bit; in a float member a NaN would differ even from
  // itself.
  std::array<std::uint8_t, 8> value_a{};
  std::array<std::uint8_t, 8> value_b{};
  std::vector<DayGroup> day_groups;
  friend bool operator==(const SkyDesc&, const SkyDesc&) = default;
  static BinResult<SkyDesc> unpack(Cursor& c);
};

struct AmbientEntry {
  std::array<Word, 5> words{};
  friend bool operator==(const AmbientEntry&, const AmbientEntry&) = default;
};
struct AmbientSTBDesc {
  std::uint32_t value = 0;
  std::vector<AmbientEntry> ambient_entries;
  friend bool operator==(const AmbientSTBDesc&, const AmbientSTBDesc&) = default;
};
struct SoundDesc {
  std::vector<AmbientSTBDesc> ambient_descs;
  friend bool operator==(const SoundDesc&, const SoundDesc&) = default;
  static BinResult<SoundDesc> unpack(Cursor& c);
};

// Terrain types refer to a scene type by its position, so index 3 means `scene_types[3]`. Sorting
// the list or removing an entry would silently redirect indexes that are already stored.
struct SceneType {
  std::uint32_t value = 0;
  std::vector<std::uint32_t> scenes;  // ids of Scene records
  friend bool operator==(const SceneType&, const SceneType&) = default;
};
struct SceneDesc {
  std::vector<SceneType> scene_types;
  friend bool operator==(const SceneDesc&, const SceneDesc&) = default;
  static BinResult<SceneDesc> unpack(Cursor& c);
};

struct TerrainType {
  std::string name;
  std::uint32_t value = 0;
  std::vector<std::uint32_t> scene_type_indexes;  // indexes into SceneDesc::scene_types
  friend bool operator==(const TerrainType&, const TerrainType&) = default;
};
struct SurfacePair {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  friend bool operator==(const SurfacePair&, const SurfacePair&) = default;
};
struct SurfaceEntry {
  std::array<Word, 11> words{};
  friend bool operator==(const SurfaceEntry&, const SurfaceEntry&) = default;
};
struct TerrainDesc {
  std::vector<TerrainType> terrain_types;
  std::uint32_t surface_a = 0;
  std::uint32_t surface_b = 0;
  std::vector<SurfacePair> surface_pairs_a;
  std::vector<SurfacePair> surface_pairs_b;
  std::vector<SurfacePair> surface_pairs_c;
  std::vector<SurfaceEntry> surface_entries;
  friend bool operator==(const TerrainDesc&, const TerrainDesc&) = default;
  static BinResult<TerrainDesc> unpack(Cursor& c);
};

struct RegionMisc {
  std::array<Word, 6> words{};
  friend bool operator==(const RegionMisc&, const RegionMisc&) = default;
  static BinResult<RegionMisc> unpack(Cursor& c);
};

struct Region {
  std::uint32_t id = 0;
  std::uint32_t header_a = 0;
  std::uint32_t header_b = 0;
  std::string name;
  std::array<Word, 8> land_params{};
  // With 256 entries, a one-byte index from 0 to 255 stays inside the table.
  std::array<float, 256> land_height_table{};
  GameTime game_time;
  std::uint32_t parts_mask = 0;
  // An absent part is not equal to a present but empty one: a region without `scene` differs from
  // one whose `scene` holds no scene types.
  std::optional<SkyDesc> sky;
  std::optional<SoundDesc> sound;
  std::optional<SceneDesc> scene;
  // Held directly, so it has no absent state; a default one has empty lists and zero surface
  // values.
  TerrainDesc terrain;
  std::optional<RegionMisc> misc;
  friend bool operator==(const Region&, const Region&) = default;

  static BinResult<Region> unpack(Cursor& c);
};

}  // namespace marrowvale
