/*
 * Builds a set of game records in memory, writes them out as three archives and computes the
 * placement lines a bake of them should give. Both paths start from one World, so a test that
 * changes it must do so before write_world and the expected_ functions read it. On the expected
 * side, building rectangles are worked out first, then the engine's own bake_landblock_impl runs
 * over in-memory lookups, and each placement becomes one line of text. The comparison therefore
 * covers reading, caching, footprints and formatting, while the placement rule itself is shared by
 * both sides.
 */
#pragma once

// A small world for end-to-end bakes: records built as values, archives written from them with
// the project's writer, and the expected placement lines worked out from the same values without
// going through the archives, the caches or the command's own formatter.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "marrowvale/dat/gfx_obj.hpp"
#include "marrowvale/dat/landblock.hpp"
#include "marrowvale/dat/region.hpp"
#include "marrowvale/dat/scene.hpp"
#include "marrowvale/dat/setup_model.hpp"
#include "marrowvale/datwriter/archive_writer.hpp"
#include "marrowvale/datwriter/encode.hpp"
#include "marrowvale/stravik/engine.hpp"
#include "stravik/stored_lookups.hpp"

namespace marrowvale::test {

constexpr std::uint32_t kRegionId = 0x13000000;
// Landblock numbers, one per case; each is the high half of its record ids. For 0xA9B4 the terrain
// record is 0xA9B4FFFF and the object record 0xA9B4FFFE.
constexpr std::uint16_t kWithBuildings = 0xA9B4;
constexpr std::uint16_t kNoObjectRecord = 0xA9B5;
constexpr std::uint16_t kBadObjectRecord = 0xA9B6;
// make_world gives this number no record of any kind, so expected_placements, which looks terrain
// up with at(), throws for it.
constexpr std::uint16_t kNotInCell = 0xA9B7;
constexpr std::uint16_t kBadTerrain = 0xA9B8;

// Terrain and infos are keyed by landblock number, but the raw maps by full 32-bit record id. Raw
// bytes reach only the archives: the expected side never looks at them.
struct World {
  Region region;
  std::map<std::uint32_t, Scene> scenes;
  std::map<std::uint32_t, GfxObj> gfx;
  std::map<std::uint32_t, SetupModel> setups;
  std::map<std::uint16_t, CellLandblock> terrain;
  std::map<std::uint16_t, LandblockInfo> infos;
  std::map<std::uint32_t, std::vector<std::uint8_t>> raw_cell;    // damaged records, stored as given
  std::map<std::uint32_t, std::vector<std::uint8_t>> raw_portal;  // the same, in the portal archive
};

// Four corners centred on the model origin, in order around the rectangle: half sizes 14 and 6
// give (-14,-6), (14,-6), (14,6), (-14,6). Each corner has a different z, 0 to 3, though the
// expected rectangles use x and y alone.
inline GfxObj box_mesh(std::uint32_t id, float half_x, float half_y) {
  GfxObj g;
  g.id = id;
  g.vertex_array.vertex_type = 1;
  const float xs[] = {-half_x, half_x, half_x, -half_x};
  const float ys[] = {-half_y, -half_y, half_y, half_y};
  for (std::uint16_t i = 0; i < 4; ++i) g.vertex_array.vertices[i].origin = {xs[i], ys[i], static_cast<float>(i)};
  // The count is a field apart from the vertex map, so it has to be kept in step by hand.
  g.vertex_array.vertex_count = 4;
  return g;
}

// The origin is off the vertex and unequal in x and y, so a swapped or dropped offset shows in the
// result. One displace value serves both axes.
inline ObjectDesc templ(std::uint32_t obj_id, float frequency, float displace, float min_scale, float max_scale,
                        float max_rotation, float max_slope) {
  ObjectDesc t;
  t.obj_id = obj_id;
  t.frame.origin = {1.5f, -2.25f, 0.0f};
  t.frame.orientation = {1.0f, 0.0f, 0.0f, 0.0f};
  t.frequency = frequency;
  t.displace_x = displace;
  t.displace_y = displace;
  t.min_scale = min_scale;
  t.max_scale = max_scale;
  t.max_rotation = max_rotation;
  t.min_slope = 0.0f;
  t.max_slope = max_slope;
  return t;
}

// A turn about z alone, stored as a half-angle quaternion with w first: heading 0.5 gives w = cos
// 0.25 and z = sin 0.25, which expected_footprints turns back into 0.5.
inline BuildInfo building(std::uint32_t model_id, float x, float y, float heading) {
  BuildInfo b;
  b.model_id = model_id;
  b.frame.origin = {x, y, 7.0f};
  b.frame.orientation = {std::cos(heading / 2), 0.0f, 0.0f, std::sin(heading / 2)};
  return b;
}

// Terrain words cycle through three terrain types and two scene slots; every seventh vertex is a
// road; heights rise steeply enough that the slope test of the strict mode rejects some objects.
inline CellLandblock terrain_for(std::uint16_t lb) {
  CellLandblock t;
  t.id = (std::uint32_t{lb} << 16) | 0xFFFF;
  for (std::uint16_t i = 0; i < 81; ++i) {
    const std::uint16_t road = i % 7 == 0 ? 1 : 0;
    const std::uint16_t type = i % 3;
    const std::uint16_t slot = (i / 3) % 2;
    // Bit 0 up holds the road, bit 2 up the type, bit 11 up the scene slot. Vertex 4 has type 1
    // and slot 1, giving 4 + 2048 = 2052; vertex 7 is a road of type 1 in slot 0, giving 5.
    t.terrain[i] = static_cast<std::uint16_t>(road | type << 2 | slot << 11);
    // These are indexes into the region's height table, kept below 90. For 0xA9B4, vertices 0 and
    // 1 get 64 and 11, which the doubling table of make_world turns into heights 128 and 22.
    t.height[i] = static_cast<std::uint8_t>((i * 37 + lb) % 90);
  }
  return t;
}

inline World make_world() {
  World w;
  for (std::size_t b = 0; b < w.region.land_height_table.size(); ++b) {
    w.region.land_height_table[b] = static_cast<float>(b) * 2.0f;
  }
  w.region.name = "Test";
  // The slot in a terrain word picks from the list of scene types. Vertex 4, dirt in slot 1, leads
  // to scene type 3 and so to the absent scene; vertex 2, sand in slot 0, leads to the empty scene
  // type.
  TerrainType grass{"Grass", 0, {0, 1}};
  TerrainType dirt{"Dirt", 1, {1, 3}};
  TerrainType sand{"Sand", 2, {2, 0}};  // scene type 2 has no scenes
  w.region.terrain.terrain_types = {grass, dirt, sand};
  w.region.scene = SceneDesc{{
      SceneType{0, {0x12000001, 0x12000002}}, SceneType{1, {0x12000003}}, SceneType{2, {}},
      SceneType{3, {0x120000FF}},  // not in the archive
  }};

  w.gfx[0x01000001] = box_mesh(0x01000001, 0.75f, 0.5f);   // tree trunk
  w.gfx[0x01000002] = box_mesh(0x01000002, 0.25f, 0.25f);  // pebble
  w.gfx[0x01000003] = box_mesh(0x01000003, 14.0f, 6.0f);   // long hall
  GfxObj hollow;                                           // no vertices: never placed
  hollow.id = 0x01000004;
  hollow.vertex_array.vertex_type = 2;
  w.gfx[0x01000004] = hollow;
  SetupModel bush;
  bush.id = 0x02000001;
  bush.parts = {0x01000002, 0x01000001, 0x01000009};  // the last part is not in the archive
  w.setups[0x02000001] = bush;
  SetupModel tower;
  tower.id = 0x02000002;
  tower.parts = {0x01000003, 0x01000002};
  w.setups[0x02000002] = tower;

  Scene forest{
      0x12000001,
      {templ(0x01000001, 0.9f, 12.0f, 0.8f, 1.6f, 360.0f, 0.6f),
       templ(0x02000001, 0.6f, 10.0f, 1.0f, 1.0f, 90.0f, 0.2f), templ(0x01000004, 1.5f, 4.0f, 1.0f, 1.0f, 0.0f, 1.5f)}};
  Scene meadow{
      0x12000002,
      {templ(0x01000002, 0.8f, 20.0f, 0.5f, 2.0f, 45.0f, 1.5f), templ(0x01000001, 1.5f, 0.0f, 1.0f, 1.0f, 0.0f, 1.5f)}};
  meadow.objects[1].external_id = 7;
  Scene rocks{0x12000003,
              {templ(0x01000002, 1.5f, 6.0f, 1.2f, 1.2f, 180.0f, 0.4f),
               templ(0x0E000001, 1.5f, 6.0f, 1.0f, 1.0f, 0.0f, 1.5f)}};  // model of no class
  w.scenes = {{forest.id, forest}, {meadow.id, meadow}, {rocks.id, rocks}};

  // The terrain words are the same in all four; only ids and heights depend on the number. The
  // bad-terrain landblock also gets a good value here, which its raw bytes replace on writing.
  for (std::uint16_t lb : {kWithBuildings, kNoObjectRecord, kBadObjectRecord, kBadTerrain})
    w.terrain[lb] = terrain_for(lb);
  LandblockInfo info;
  info.id = (std::uint32_t{kWithBuildings} << 16) | 0xFFFE;
  // The second building uses the model without vertices, so three buildings yield two rectangles.
  // The third stands at a quarter turn, which swaps the hall's long and short sides.
  info.buildings = {building(0x01000003, 60.0f, 70.0f, 0.5f), building(0x01000004, 10.0f, 10.0f, 0.0f),
                    building(0x02000002, 150.0f, 40.0f, 1.5707964f)};
  // Static objects stand in the record for the renderer; the rule never reads them.
  info.objects = {Stab{0x01000002, {{12.5f, 30.25f, 4.0f}, {0.5f, 0.5f, -0.5f, 0.5f}}},
                  Stab{0x02000001, {{180.0f, 2.0f, -1.5f}, {1.0f, 0.0f, 0.0f, 0.0f}}}};
  w.infos[kWithBuildings] = info;
  // This landblock has no entry in infos, so its expected placements are those of a landblock
  // without buildings.
  w.raw_cell[(std::uint32_t{kBadObjectRecord} << 16) | 0xFFFE] = {0x01, 0x02, 0x03};
  w.raw_cell[(std::uint32_t{kBadTerrain} << 16) | 0xFFFF] = {0x01, 0x02, 0x03, 0x04, 0x05};
  return w;
}

// Returns void because ASSERT_TRUE needs it. A failed write ends this function, leaving later
// archives unwritten, but the caller runs on unless it checks for the failure.
inline void write_world(const World& w, const std::filesystem::path& dir) {
  std::vector<ArchiveRecord> portal{{kRegionId, encode(w.region), {.compress = true}}};
  for (const auto& [id, s] : w.scenes) portal.push_back({id, encode(s)});
  // One mesh is compressed and the others are not, so a bake has to read models in both stored
  // forms.
  for (const auto& [id, g] : w.gfx) portal.push_back({id, encode(g), {.compress = id == 0x01000003}});
  for (const auto& [id, s] : w.setups) portal.push_back({id, encode(s)});
  for (const auto& [id, bytes] : w.raw_portal) portal.push_back({id, bytes});
  std::vector<ArchiveRecord> cell;
  for (const auto& [lb, t] : w.terrain) {
    const std::uint32_t id = (std::uint32_t{lb} << 16) | 0xFFFF;
    // Raw terrain bytes win over the value, which keeps the id from being listed twice. The other
    // loops have no such check, so elsewhere an id belongs either among the values or in a raw
    // map.
    if (!w.raw_cell.contains(id)) cell.push_back({id, encode(t)});
  }
  for (const auto& [lb, info] : w.infos) cell.push_back({(std::uint32_t{lb} << 16) | 0xFFFE, encode(info)});
  for (const auto& [id, bytes] : w.raw_cell) cell.push_back({id, bytes});
  std::vector<ArchiveRecord> local{{0x23000001, {1, 2, 3, 4}}};

  for (const auto& [name, records] : {std::pair{"client_portal.dat", &portal}, std::pair{"client_cell_1.dat", &cell},
                                      std::pair{"client_local_English.dat", &local}}) {
    auto layout = write_archive(dir / name, *records, {.block_size = 256});
    ASSERT_TRUE(layout) << layout.error().to_string();
  }
}

// The world's records answered from memory: scenes by id, footprint vertices by model id.
class WorldLookups final : public StoredLookups {
 public:
  // Copies what it needs, so later changes to the World are not seen. A model without vertices is
  // not added, and mesh() then answers null for it.
  explicit WorldLookups(const World& w) {
    for (const auto& [id, s] : w.scenes) add_scene(id, s.objects);
    for (const auto& [id, g] : w.gfx) {
      if (!g.vertex_array.vertices.empty()) add_mesh(id, origins(g));
    }
    for (const auto& [id, s] : w.setups) {
      // A setup's footprint is the vertices of its parts put together, with no offset per part.
      // Absent parts are skipped: the bush lists three and gets eight vertices from two.
      std::vector<Vector3> all;
      for (std::uint32_t part : s.parts) {
        if (auto it = w.gfx.find(part); it != w.gfx.end()) {
          const auto more = origins(it->second);
          all.insert(all.end(), more.begin(), more.end());
        }
      }
      if (!all.empty()) add_mesh(id, std::move(all));
    }
  }

 private:
  static std::vector<Vector3> origins(const GfxObj& g) {
    std::vector<Vector3> out;
    for (const auto& [i, v] : g.vertex_array.vertices) out.push_back(v.origin);
    return out;
  }
};

// Building rectangles worked out directly: heading from the quaternion, then the turned mesh.
inline std::vector<FootprintBox> expected_footprints(const World& w, std::uint16_t lb) {
  std::vector<FootprintBox> out;
  auto it = w.infos.find(lb);
  if (it == w.infos.end()) return out;
  WorldLookups lookups(w);
  for (const BuildInfo& b : it->second.buildings) {
    const auto* mesh = lookups.mesh(b.model_id);
    if (mesh == nullptr) continue;
    const float yaw = 2.0f * std::atan2(b.frame.orientation.z, b.frame.orientation.w);
    const float s = std::sin(yaw);
    const float c = std::cos(yaw);
    // Starts inside out, so the first vertex sets all four sides. The tower at (150, 40), turned a
    // quarter, ends as x 144 to 156 and y 26 to 54, up to rounding.
    FootprintBox box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const Vector3& v : mesh->vertices()) {
      const float x = (v.x * c - v.y * s) + b.frame.origin.x;
      const float y = (v.y * c + v.x * s) + b.frame.origin.y;
      box = {std::fmin(box.min_x, x), std::fmin(box.min_y, y), std::fmax(box.max_x, x), std::fmax(box.max_y, y)};
    }
    out.push_back(box);
  }
  return out;
}

inline std::string six(float v) {
  // Negative zero compares equal to zero, so it prints without a minus sign.
  if (v == 0.0f) return "0.000000";
  // The largest float takes 39 digits before the point, so sign, point, decimals and terminator
  // fit easily.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(v));
  return buf;
}

// Field order, spacing and the quoted hexadecimal id are part of the comparison, as lines are
// plain text. There is no newline at the end.
inline std::string expected_line(const SceneryPlacement& p) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", p.obj_id);
  return std::string(R"({"obj_id":")") + id + R"(","x":)" + six(p.x) + R"(,"y":)" + six(p.y) + R"(,"z":)" + six(p.z) +
         R"(,"qw":)" + six(p.qw) + R"(,"qx":)" + six(p.qx) + R"(,"qy":)" + six(p.qy) + R"(,"qz":)" + six(p.qz) +
         R"(,"scale":)" + six(p.scale) + R"(,"source_cell_x":)" + std::to_string(p.source_cell_x) +
         R"(,"source_cell_y":)" + std::to_string(p.source_cell_y) + R"(,"source_obj_idx":)" +
         std::to_string(p.source_obj_idx) + "}";
}

// The footprints come from the caller, so a test can pass its own rectangles or none. The
// landblock must have an entry in terrain.
inline std::vector<SceneryPlacement> expected_placements(const World& w, std::uint16_t lb, BakeMode mode,
                                                         const std::vector<FootprintBox>& footprints) {
  WorldLookups lookups(w);
  return bake_landblock_impl(w.region, w.terrain.at(lb), std::uint32_t{lb} << 16, lookups, footprints, mode);
}

// Lines keep the order in which the engine returns the placements.
inline std::vector<std::string> expected_lines(const World& w, std::uint16_t lb, BakeMode mode) {
  std::vector<std::string> out;
  for (const auto& p : expected_placements(w, lb, mode, expected_footprints(w, lb))) out.push_back(expected_line(p));
  return out;
}

}  // namespace marrowvale::test
