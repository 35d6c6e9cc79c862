#pragma once

// A graphics object: one rigid mesh with its vertex array, up to two polygon sets and their BSP
// trees. The mesh cache uses only the vertex origins; the rest is read and kept as read.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "marrowvale/dat/binread.hpp"
#include "marrowvale/dat/geometry.hpp"
#include "marrowvale/dat/physics.hpp"

namespace marrowvale {

struct Vec2Duv {
  float u = 0.0f;
  float v = 0.0f;
  friend bool operator==(const Vec2Duv&, const Vec2Duv&) = default;
};

struct SWVertex {
  Vector3 origin;  // the vertex position
  Vector3 normal;
  std::vector<Vec2Duv> uvs;
  friend bool operator==(const SWVertex&, const SWVertex&) = default;
};

struct CVertexArray {
  std::uint32_t vertex_type = 0;
  // As stored. Only type 1 is followed by vertices; for other types the count stands alone.
  std::uint32_t vertex_count = 0;
  std::map<std::uint16_t, SWVertex> vertices;
  friend bool operator==(const CVertexArray&, const CVertexArray&) = default;

  static BinResult<CVertexArray> read(Cursor& c);
};

struct Polygon {
  std::uint8_t poly_flags = 0;
  std::int32_t side_mode = 0;
  std::uint16_t index_a = 0;
  std::uint16_t index_b = 0;
  std::vector<std::uint16_t> vertex_ids;   // its length is the wire's vertex_count
  std::vector<std::uint8_t> uv_indices_a;  // present when poly_flags bit 2 is clear
  std::vector<std::uint8_t> uv_indices_b;  // present when bit 3 is clear and side_mode is 2
  friend bool operator==(const Polygon&, const Polygon&) = default;

  static BinResult<Polygon> read(Cursor& c);
};

struct GfxObj {
  std::uint32_t id = 0;
  std::uint32_t flags = 0;
  std::vector<std::uint32_t> leading_ids;
  CVertexArray vertex_array;
  std::map<std::uint16_t, Polygon> physics_polygons;  // flags bit 0
  std::optional<BspNode> physics_bsp;                 // flags bit 0
  Vector3 middle_vector;
  std::map<std::uint16_t, Polygon> drawing_polygons;  // flags bit 1
  std::optional<BspNode> drawing_bsp;                 // flags bit 1
  std::optional<std::uint32_t> trailing_id;           // flags bit 3; a stored 0 is present
  friend bool operator==(const GfxObj&, const GfxObj&) = default;

  static BinResult<GfxObj> unpack(Cursor& c);
};

template <>
struct Wire<Vec2Duv> {
  static constexpr std::uint64_t min_size = 8;
  static BinResult<Vec2Duv> read(Cursor& c) {
    Vec2Duv v;
    Fields f(c, "Vec2Duv");
    f("u", v.u) && f("v", v.v);
    return f.finish(std::move(v));
  }
};

template <>
struct Wire<SWVertex> {
  static constexpr std::uint64_t min_size = 26;
  static BinResult<SWVertex> read(Cursor& c);
};

}  // namespace marrowvale
