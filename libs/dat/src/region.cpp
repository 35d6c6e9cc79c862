/*
 * Decodes a region record by reading its fields in stream order, from a fixed run of leading
 * fields to nested descriptions of sky, sound, scenes and terrain. Region::unpack drives the work:
 * it reads the leading fields, then uses parts_mask to choose which optional parts follow. Each
 * reader fills a local value through a Fields object on the shared cursor, and finish turns that
 * into a value or an error. Because every read starts where the previous one stopped, reordering
 * two fields shifts all that follow.
 */
#include "marrowvale/dat/region.hpp"

#include <utility>

#include "marrowvale/dat/geometry.hpp"

namespace marrowvale {

namespace {

// Takes N groups of four raw bytes, so N = 11 consumes 44 bytes. The first failed read returns its
// error and drops the groups already filled.
template <std::size_t N>
BinResult<std::array<Word, N>> read_words(Cursor& c) {
  std::array<Word, N> out{};
  for (auto& w : out) {
    auto r = read_raw<4>(c);
    if (!r) return std::unexpected(std::move(r).error());
    w = *r;
  }
  return out;
}

// Serves record types whose whole encoding is a `words` array; N must equal that array's length.
template <class T, std::size_t N>
BinResult<T> words_only(Cursor& c) {
  T v;
  Fields f(c);
  f.with("words", v.words, read_words<N>);
  return f.finish(std::move(v));
}

// The 24 given for each SkyTimeEntry is its six words times four bytes, so the two numbers have to
// change together.
BinResult<SkyTimeOfDay> read_sky_time_of_day(Cursor& c) {
  SkyTimeOfDay v;
  Fields f(c);
  f.with("words", v.words, read_words<11>) &&
      f.with("time_entries", v.time_entries, read_region_list<SkyTimeEntry, words_only<SkyTimeEntry, 6>, 24>);
  return f.finish(std::move(v));
}

// The name varies in length, so the positions of both lists depend on it.
BinResult<DayGroup> read_day_group(Cursor& c) {
  DayGroup v;
  Fields f(c);
  f("value", v.value) && f.with("name", v.name, read_aligned_pstring) &&
      f.with("sky_entries", v.sky_entries, read_region_list<SkyEntry, words_only<SkyEntry, 9>, 36>) &&
      f.with("sky_times", v.sky_times, read_region_list<SkyTimeOfDay, read_sky_time_of_day, 48>);
  return f.finish(std::move(v));
}

BinResult<AmbientSTBDesc> read_ambient_stb_desc(Cursor& c) {
  AmbientSTBDesc v;
  Fields f(c);
  f("value", v.value) &&
      f.with("ambient_entries", v.ambient_entries, read_region_list<AmbientEntry, words_only<AmbientEntry, 5>, 20>);
  return f.finish(std::move(v));
}

BinResult<SceneType> read_scene_type(Cursor& c) {
  SceneType v;
  Fields f(c);
  f("value", v.value) && f.with("scenes", v.scenes, read_region_list<std::uint32_t, Wire<std::uint32_t>::read, 4>);
  return f.finish(std::move(v));
}

// Here the name precedes the value, the reverse of read_day_group.
BinResult<TerrainType> read_terrain_type(Cursor& c) {
  TerrainType v;
  Fields f(c);
  f.with("name", v.name, read_aligned_pstring) && f("value", v.value) &&
      f.with("scene_type_indexes", v.scene_type_indexes, read_region_list<std::uint32_t, Wire<std::uint32_t>::read, 4>);
  return f.finish(std::move(v));
}

BinResult<SurfacePair> read_surface_pair(Cursor& c) {
  SurfacePair v;
  Fields f(c);
  f("first", v.first) && f("second", v.second);
  return f.finish(std::move(v));
}

}  // namespace

BinResult<SkyDesc> SkyDesc::unpack(Cursor& c) {
  SkyDesc v;
  Fields f(c);
  f.with("value_a", v.value_a, read_raw<8>) && f.with("value_b", v.value_b, read_raw<8>) &&
      f.with("day_groups", v.day_groups, read_region_list<DayGroup, read_day_group, 16>);
  return f.finish(std::move(v));
}

BinResult<SoundDesc> SoundDesc::unpack(Cursor& c) {
  SoundDesc v;
  Fields f(c);
  f.with("ambient_descs", v.ambient_descs, read_region_list<AmbientSTBDesc, read_ambient_stb_desc, 8>);
  return f.finish(std::move(v));
}

BinResult<SceneDesc> SceneDesc::unpack(Cursor& c) {
  SceneDesc v;
  Fields f(c);
  f.with("scene_types", v.scene_types, read_region_list<SceneType, read_scene_type, 8>);
  return f.finish(std::move(v));
}

// The three surface pair lists use the same element reader and carry no tag, so only their
// position tells them apart.
BinResult<TerrainDesc> TerrainDesc::unpack(Cursor& c) {
  TerrainDesc v;
  Fields f(c);
  f.with("terrain_types", v.terrain_types, read_region_list<TerrainType, read_terrain_type, 10>) &&
      f("surface_a", v.surface_a) && f("surface_b", v.surface_b) &&
      f.with("surface_pairs_a", v.surface_pairs_a, read_region_list<SurfacePair, read_surface_pair, 8>) &&
      f.with("surface_pairs_b", v.surface_pairs_b, read_region_list<SurfacePair, read_surface_pair, 8>) &&
      f.with("surface_pairs_c", v.surface_pairs_c, read_region_list<SurfacePair, read_surface_pair, 8>) &&
      f.with("surface_entries", v.surface_entries, read_region_list<SurfaceEntry, words_only<SurfaceEntry, 11>, 44>);
  return f.finish(std::move(v));
}

BinResult<RegionMisc> RegionMisc::unpack(Cursor& c) { return words_only<RegionMisc, 6>(c); }

BinResult<Region> Region::unpack(Cursor& c) {
  Region v;
  Fields f(c);
  f("id", v.id) && f("header_a", v.header_a) && f("header_b", v.header_b) &&
      f.with("name", v.name, read_aligned_pstring) && f.with("land_params", v.land_params, read_words<8>) &&
      f("land_height_table", v.land_height_table) && f.with("game_time", v.game_time, GameTime::unpack) &&
      f("parts_mask", v.parts_mask);
  // The optional parts follow in this order, not in bit order.
  if (v.parts_mask & 0x10) f.with("sky", v.sky, SkyDesc::unpack);
  if (v.parts_mask & 0x01) f.with("sound", v.sound, SoundDesc::unpack);
  if (v.parts_mask & 0x02) f.with("scene", v.scene, SceneDesc::unpack);
  // Terrain has no mask bit and is read for every region: a mask of 0x210 gives sky, terrain,
  // misc, and a mask of 0 gives terrain alone.
  f.with("terrain", v.terrain, TerrainDesc::unpack);
  if (v.parts_mask & 0x200) f.with("misc", v.misc, RegionMisc::unpack);
  return f.finish(std::move(v));
}

}  // namespace marrowvale
