#pragma once

// A game world as the scenery rule reads it. Open a directory of the three archives with a
// region and a mode, then ask about any landblock: its terrain, the ground height anywhere on it,
// its static objects and buildings and its placements, all exactly as the bake computes them.
//
// Units and frame, everywhere: metres, landblock-local, x east, y north, z up; a landblock covers
// 0 ≤ x, y ≤ 192 and is 8 × 8 cells of 24 m. Landblock ids are 16 bits, x in the high byte.
//
// Threads: every query of a World is const and may run on any number of threads at once on one
// World. The values it returns are plain data, free to use anywhere. Opening, moving and
// destroying a World are not queries: no other call may run on it meanwhile.
//
// Costs: open() reads the archives' directories and the region record; only with
// `hash_archives = true` does it also hash all three archives (about 1.7 GB on a full install, the
// larger part of a second or two); otherwise hashes() does that on its first call. landblock(),
// objects() and placements() read the landblock's records from the cell archive on every call
// (a few KiB; nothing is cached per landblock); scenes and models are read from the portal archive
// once per World and cached for its life, whichever thread asked first. landblocks(), hashes()
// and max_reach() are computed on their first call and cached. Everything else reads no archive.
//
//   auto world = marrowvale::World::open("retail");                // pre-flight, region
//   auto lb = world->landblock(0xA9B4);                            // terrain + buildings, or nothing
//   float z = (*lb)->ground_height(96.0f, 96.0f);
//   auto placements = world->placements(0xA9B4);

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marrowvale/common/error.hpp"
#include "marrowvale/dat/archives.hpp"
#include "marrowvale/dat/geometry.hpp"
#include "marrowvale/stravik/bake_mode.hpp"
#include "marrowvale/stravik/placement.hpp"
#include "marrowvale/world/mesh.hpp"

namespace marrowvale {

inline constexpr std::uint32_t kDefaultRegionDid = 0x13000000;
// The world is a square of landblocks with x and y 0x00 to 0xFE; ids with 0xFF in either byte lie
// off it.
inline constexpr int kWorldLandblocksPerSide = 255;

// Landblock id ↔ its (x, y) in the world's grid of landblocks.
constexpr std::uint16_t landblock_id(std::uint8_t x, std::uint8_t y) {
  return static_cast<std::uint16_t>((x << 8) | y);
}
constexpr std::uint8_t landblock_x(std::uint16_t id) { return static_cast<std::uint8_t>(id >> 8); }
constexpr std::uint8_t landblock_y(std::uint16_t id) { return static_cast<std::uint8_t>(id & 0xFF); }

// A point of the world: in world metres, x east and y north from the south-west corner of
// landblock 0x0000, so that landblock (X, Y) covers 192·X ≤ x ≤ 192·(X + 1); or as a landblock
// and metres inside it.
struct LocalPoint {
  std::uint16_t landblock = 0;
  double x = 0;
  double y = 0;
  friend bool operator==(const LocalPoint&, const LocalPoint&) = default;
};
// World metres of a landblock-local point.
constexpr std::array<double, 2> world_metres(const LocalPoint& p) {
  return {kLandblockMetres * landblock_x(p.landblock) + p.x, kLandblockMetres * landblock_y(p.landblock) + p.y};
}
// The landblock under world metres (x, y) and the point inside it; a point on a shared edge
// belongs to the landblock east or north of it. Nothing off the world (or NaN).
std::optional<LocalPoint> local_point(double x, double y);

// How a cell is cut into the two terrain triangles the rule takes its heights from: along the
// diagonal from its south-west to its north-east corner, or from its south-east to its north-west.
enum class CellSplit : std::uint8_t { SwNe, SeNw };
// "sw-ne", "se-nw".
std::string_view to_string(CellSplit split);

// A model standing in the landblock's records: its record id, the origin of its frame in
// landblock metres and the frame's orientation, as stored.
struct PlacedModel {
  std::uint32_t model_id = 0;
  Frame frame;
  friend bool operator==(const PlacedModel&, const PlacedModel&) = default;
};
// A building: its model and, when the model has a footprint, the ground rectangle the rule tests
// every candidate against (axis-aligned; only the building's heading applied).
struct Building {
  PlacedModel model;
  std::optional<FootprintBox> footprint;
  friend bool operator==(const Building&, const Building&) = default;
};
// What the landblock's object record holds; both lists in record order.
struct LandblockObjects {
  std::vector<PlacedModel> objects;
  std::vector<Building> buildings;
  friend bool operator==(const LandblockObjects&, const LandblockObjects&) = default;
};

// One landblock's ground as the rule reads it. Vertex (vx, vy), 0..8 each, stands at
// (24·vx, 24·vy); per-vertex arrays hold it at entry 9·vx + vy. Cell (cx, cy), 0..7 each, spans
// vertices (cx, cy) to (cx + 1, cy + 1); per-cell arrays hold it at entry 8·cx + cy.
struct Landblock {
  std::uint16_t id = 0;
  BakeMode mode = BakeMode::AceCompat;
  // Vertex heights in metres.
  std::array<float, 81> heights{};
  // The terrain words as stored: bits 0..1 road, 2..6 terrain type, 11..15 scene slot.
  std::array<std::uint16_t, 81> terrain_words{};
  // Each cell's split, as the rule's triangle-plane heights take it: in ace-compat the two
  // triangles of a cell are exactly the ground its placements stand on. Strict heights are
  // bilinear over the whole cell, and two triangles per cell lie metres off them on uneven ground:
  // draw strict ground with terrain_mesh() (mesh.hpp), which cuts each cell finer.
  std::array<CellSplit, 64> splits{};
  // The ground rectangles of the buildings whose models have a footprint, in building order: the
  // boxes every candidate is tested against.
  std::vector<FootprintBox> buildings;

  // The vertex's terrain type, an index into the region's terrain types (World::terrain_type_name).
  unsigned terrain_type(unsigned vx, unsigned vy) const { return (terrain_words[9 * vx + vy] >> 2) & 0x1F; }
  // The vertex's road bits, 0..3.
  unsigned road_bits(unsigned vx, unsigned vy) const { return terrain_words[9 * vx + vy] & 0x3; }
  // The vertex's scene slot: which of its terrain type's scene types its scenery comes from.
  unsigned scene_slot(unsigned vx, unsigned vy) const { return terrain_words[9 * vx + vy] >> 11; }
  CellSplit split(unsigned cx, unsigned cy) const { return splits[8 * cx + cy]; }

  // Whether the rule treats cell (cx, cy), 0..7 each, as road: terrain word 8·cx + cy (a stride
  // of 8 over the 9 × 9 words, as the rule reads them) has a road bit.
  bool is_road(unsigned cx, unsigned cy) const;
  // How many of the 64 cells are road.
  unsigned road_cells() const;
  // The lowest and the highest vertex height.
  std::array<float, 2> height_range() const;

  // The ground height at (x, y) by the mode's height function: the very function that gives a
  // placement its z.
  // - strict: bilinear over the cell's four vertices; seamless; a point outside 0..192 takes the
  //   height of the nearest point of the landblock's edge.
  // - ace-compat: the plane of the cell's terrain triangle that holds the point, in the rule's
  //   single-precision arithmetic. Mind the seam: a point exactly on a cell line (x or y a
  //   multiple of 24) belongs to the cell east or north of the line, and rounding in the test of
  //   which triangle holds it may pick that cell's other triangle, whose plane, extended, can lie
  //   metres away (tens of metres on steep ground) from the neighbouring cell's. Outside 0..192 the
  //   nearest edge cell's plane is extended.
  // - NaN in either coordinate gives NaN in ace-compat, and in strict the height at coordinate 0.
  float ground_height(float x, float y) const;
  // ground_height(xs[i], ys[j]) for every i and j, bit for bit, into out[j·out_stride + i]
  // (out_stride at least xs.size(), out long enough for the last row, or nothing is written): for
  // drawing, where a grid of points costs a fraction of as many single calls.
  void ground_heights(std::span<const float> xs, std::span<const float> ys, std::span<float> out,
                      std::size_t out_stride) const;
};

// What a command logs when it passes over a landblock whose terrain record the cell archive does
// not hold: "LB 0xXXYY: CellLandblock 0xXXYYFFFF not in cell.dat — skipping".
std::string missing_terrain_warning(std::uint16_t id);

struct WorldOptions {
  std::uint32_t region_did = kDefaultRegionDid;
  BakeMode mode = BakeMode::AceCompat;
  // Hash the three archives while opening (what a bake's manifest needs). Off by default: the rest
  // of the pre-flight still runs, and hashes() computes them on its first call, so only a caller
  // that asks for them pays for reading all three archives.
  bool hash_archives = false;
  // Open a directory the pre-flight refuses as modded (custom content, modder-allocated records).
  // Its placements are then that world's, computed by the same rule, not retail's scenery; the
  // bake never accepts such a directory.
  bool allow_modded = false;
  // Runs once the archives are hashed and before any record is read; an error it returns is what
  // open() fails with. Lets a caller refuse archives other than the ones a bake was made from.
  // Implies hashing while opening.
  std::function<Result<void>(const ArchiveHashes&)> check_archives;
  // How messages name the archive directory; a command passes the flag its user typed.
  std::string dat_dir_name = "archive directory";
};

// The pre-flight alone: refuses a directory that is not retail-clean and hashes the three archives,
// reading no record. Errors as for World::open; messages name the directory as `name`.
Result<ArchiveHashes> check_archive_dir(const std::filesystem::path& dat_dir,
                                        std::string_view name = "archive directory");

class World {
 public:
  // Runs the pre-flight over `dat_dir` (a retail-clean directory, the three archives opened and,
  // when asked to, hashed) and reads the region record. Errors: not-found (the directory,
  // an archive or the region record), invalid-argument (a file where the directory is due, or a
  // directory where an archive is), refused (not retail-clean), damaged (an archive or the region
  // record that does not decode), io, or what `check_archives` returned.
  static Result<World> open(const std::filesystem::path& dat_dir, WorldOptions options = {});

  World(World&&) noexcept;
  World& operator=(World&&) noexcept;
  ~World();

  // The landblock's terrain and building boxes; nothing when the cell archive holds no terrain
  // record for it (the bake skips such a landblock). Damaged when the record is there but
  // unreadable. An object record that does not decode counts as no buildings, as in the bake.
  Result<std::optional<Landblock>> landblock(std::uint16_t id) const;
  // The landblock's static objects and buildings; empty lists when it has no object record.
  // Damaged when the record is there but does not decode.
  Result<LandblockObjects> objects(std::uint16_t id) const;
  // The landblock's placements in generation order, exactly those the bake writes; nothing and
  // Damaged as for landblock().
  Result<std::optional<std::vector<SceneryPlacement>>> placements(std::uint16_t id) const;
  // Every landblock with a terrain record in the cell archive, ascending.
  const std::vector<std::uint16_t>& landblocks() const;

  // How far model `obj_id` reaches from its origin on the ground at scale 1, in metres: the largest
  // horizontal distance of a footprint vertex from the origin; 0 for a model without a footprint.
  // Not-found when the portal archive holds no record `obj_id`.
  Result<double> model_reach(std::uint32_t obj_id) const;
  // The model's triangle mesh in its own frame, by the rule of mesh.hpp; assembled once per World
  // and shared by every thread that asks. Not-found when the portal archive holds no record
  // `model_id` or its class (the top byte) is neither 0x01 nor 0x02; damaged when the record does
  // not decode; io when a read fails, which is not remembered.
  Result<std::shared_ptr<const ModelMesh>> model_mesh(std::uint32_t model_id) const;
  // No placement of this world reaches farther from its position than this, in metres: the
  // largest reach × scale over every template of every scene the region names.
  double max_reach() const;

  // The region's name for terrain type `index` (Landblock::terrain_type); nothing past the end.
  std::optional<std::string_view> terrain_type_name(unsigned index) const;
  std::vector<std::string_view> terrain_type_names() const;
  // The lowest and highest height the region's height table allows, for colouring heights alike
  // in every landblock.
  float lowest_height() const;
  float highest_height() const;

  // The archives' hashes: taken while opening, or on the first call when opened without.
  Result<ArchiveHashes> hashes() const;
  std::uint32_t region_did() const;
  BakeMode mode() const;

 private:
  struct State;
  explicit World(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace marrowvale
