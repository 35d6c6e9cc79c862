#pragma once

// Triangle meshes for drawing a world: a model's, assembled from its records, and a landblock's
// ground, the surface its placements stand on.
//
// Frame and units, everywhere: metres, x east, y north, z up; a triangle's corners run
// counter-clockwise seen from its front, and its front is the side its normal points to.
//
// The records leave open how they are meant to be drawn; this is the rule meshes are assembled by.
// - A graphics object (record class 0x01): its drawing polygons, in ascending polygon id, each cut
//   into a fan (v0, vi, vi+1) over its vertex ids in stored order. A triangle that names one
//   vertex id twice is skipped, and so is every triangle of a polygon naming a vertex id that the
//   vertex array lacks. Positions are the vertices' origins. A vertex's normal is its stored one
//   made unit length; where that is zero or not finite, each triangle using the vertex gets a
//   corner of its own carrying the triangle's normal (+z for a triangle of no area). A triangle's
//   surface is `leading_ids[index_a]` where `index_a` is in range, none otherwise; it is two-sided
//   when its polygon's side mode is not 0.
// - A setup model (record class 0x02): part i is the graphics object `parts[i]`, assembled as
//   above; scaled component-wise by `part_vectors[i]` when the setup stores them (flag bit 1, the
//   default scale); then moved by frame i of the setup's placement under key 0, its resting pose,
//   or of the lowest key when 0 is absent, or left where it is when there is none. A zero
//   quaternion is the identity, and so is one with a NaN or an infinity; any other is made unit
//   length first. A scale whose components multiply to a negative number mirrors the part, so its
//   triangles' windings are reversed to keep their fronts; normals go through the inverse
//   transpose of the scale (where that leaves a normal without a direction, as a zero scale can,
//   the normal is the part's +z turned). Parent links are not followed. A part that is not a graphics object, is not in the archive or does
//   not decode is left out and listed.
// - Any other record class holds no model.
//
// Vertices are shared between a graphics object's triangles wherever the rule above lets them be
// (one per vertex id and part), in order of first use.
//
// Meshes are plain values owned by whoever holds them; World::model_mesh shares one immutable mesh
// per model between its callers. Nothing here logs.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "marrowvale/common/math.hpp"
#include "marrowvale/stravik/bake_mode.hpp"

namespace marrowvale {

struct Landblock;

// Axis-aligned bounds of a mesh's positions.
struct MeshBounds {
  Vector3 min;
  Vector3 max;
  friend bool operator==(const MeshBounds&, const MeshBounds&) = default;
};

// Why a setup's part is missing from its mesh.
enum class LeftOutKind : std::uint8_t {
  NotGraphicsObject,  // the part id's class is not 0x01
  NotFound,           // the portal archive holds no such record
  Damaged,            // the record is there but does not decode
};
// "not-graphics-object", "not-found", "damaged".
std::string_view to_string(LeftOutKind kind);

struct LeftOutPart {
  std::uint32_t part_index = 0;
  std::uint32_t id = 0;
  LeftOutKind kind = LeftOutKind::NotFound;
  friend bool operator==(const LeftOutPart&, const LeftOutPart&) = default;
};

// A model in its own frame. `normals` runs beside `positions`; `surfaces` and `two_sided` beside
// `triangles`.
struct ModelMesh {
  std::uint32_t model_id = 0;
  std::vector<Vector3> positions;
  std::vector<Vector3> normals;  // unit length
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::vector<std::optional<std::uint32_t>> surfaces;
  std::vector<std::uint8_t> two_sided;  // 1 or 0
  // Nothing for a mesh without triangles.
  std::optional<MeshBounds> bounds;
  // A setup's parts the rule left out, in part order.
  std::vector<LeftOutPart> left_out;
  friend bool operator==(const ModelMesh&, const ModelMesh&) = default;
};

inline constexpr unsigned kDefaultTerrainSubdivision = 8;
inline constexpr unsigned kMaxTerrainSubdivision = 64;

// A landblock's ground in landblock metres, every triangle facing up.
// - ace-compat: the 9 × 9 vertices at their heights, and each cell's two triangles by the rule's
//   split (Landblock::splits): the very planes its placements' heights come from.
// - strict: each cell cut into N × N squares whose corners lie on the bilinear surface (the
//   height the placements stand at, Landblock::ground_height), each square cut along its cell's
//   diagonal. The surface between the corners is flat, so a point inside a square can lie off the
//   bilinear surface by up to a quarter of the square's height twist.
// Vertex (i, j), i east and j north, 0..8·N each, stands at (24·i/N, 24·j/N) and is entry
// (8·N + 1)·i + j. Triangles run cell by cell (entry 8·cx + cy), square by square in the same
// order within a cell, two per square. A vertex normal is the area-weighted mean of the normals of
// the landblock's triangles around it.
struct TerrainMesh {
  std::uint16_t landblock = 0;
  BakeMode mode = BakeMode::AceCompat;
  unsigned subdivision = 1;  // N; always 1 in ace-compat
  std::vector<Vector3> positions;
  std::vector<Vector3> normals;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  friend bool operator==(const TerrainMesh&, const TerrainMesh&) = default;
};

// The ground mesh of `landblock` in its own mode. Reads nothing but `landblock` and returns plain
// data, so it may run on any number of threads at once. `subdivision` (1 to kMaxTerrainSubdivision)
// applies to strict and is clamped to that range; ace-compat ignores it.
TerrainMesh terrain_mesh(const Landblock& landblock, unsigned subdivision = kDefaultTerrainSubdivision);

}  // namespace marrowvale
