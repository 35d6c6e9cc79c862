/*
 * Decodes a GfxObj and the vertices, polygons and BSP trees inside it from one Cursor. Reads must
 * follow the stored order exactly, and flag bits decide which optional parts are present. A missed
 * or extra read shifts all that follows.
 */
#include "marrowvale/dat/gfx_obj.hpp"

#include <utility>

#include "marrowvale/dat/utils.hpp"

namespace marrowvale {

namespace {

// A packed count, then that many (u16 polygon id, polygon) pairs.
bool polygon_set(Fields& f, std::string_view field, std::map<std::uint16_t, Polygon>& out) {
  std::uint32_t n = 0;
  return f.with(field, n, read_compressed_u32) && f.keyed_with(field, out, n, Polygon::read);
}

// Binds the tree kind, giving Fields the one-argument reader it calls with the cursor.
auto bsp_tree(BspTreeKind kind) {
  return [kind](Cursor& c) { return BspNode::read(c, kind); };
}

}  // namespace

BinResult<SWVertex> Wire<SWVertex>::read(Cursor& c) {
  SWVertex v;
  std::uint16_t num_uvs = 0;
  Fields f(c, "SWVertex");
  f("num_uvs", num_uvs) && f("origin", v.origin) && f("normal", v.normal) && f.count("uvs", v.uvs, num_uvs);
  return f.finish(std::move(v));
}

BinResult<CVertexArray> CVertexArray::read(Cursor& c) {
  CVertexArray v;
  Fields f(c);
  // The type test below runs even if this chain stops early, so it relies on Fields remembering
  // the failure.
  f("vertex_type", v.vertex_type) && f("vertex_count", v.vertex_count);
  // Other vertex types carry nothing after the count.
  if (v.vertex_type == 1) f.keyed("vertices", v.vertices, v.vertex_count);
  return f.finish(std::move(v));
}

BinResult<Polygon> Polygon::read(Cursor& c) {
  Polygon v;
  std::uint8_t n = 0;
  Fields f(c);
  f("vertex_count", n) && f("poly_flags", v.poly_flags) && f("side_mode", v.side_mode) && f("index_a", v.index_a) &&
      f("index_b", v.index_b) && f.count("vertex_ids", v.vertex_ids, n);
  const auto uv_list = [n](Cursor& c) { return read_raw(c, n); };
  // A set bit means the list is absent. With n = 4, poly_flags 0x04 and side_mode 2, this list is
  // skipped and four bytes go to uv_indices_b.
  if (n > 0 && (v.poly_flags & 0x04) == 0) f.with("uv_indices_a", v.uv_indices_a, uv_list);
  if (n > 0 && (v.poly_flags & 0x08) == 0 && v.side_mode == 2) f.with("uv_indices_b", v.uv_indices_b, uv_list);
  return f.finish(std::move(v));
}

BinResult<GfxObj> GfxObj::unpack(Cursor& c) {
  GfxObj v;
  Fields f(c);
  f("id", v.id) && f("flags", v.flags) && f.with("leading_ids", v.leading_ids, read_smart_vec) &&
      f.with("vertex_array", v.vertex_array, CVertexArray::read);
  if (v.flags & 0x1) {
    polygon_set(f, "physics_polygons", v.physics_polygons) &&
        f.with("physics_bsp", v.physics_bsp, bsp_tree(BspTreeKind::Physics));
  }
  // Stored whatever the flags say, between the physics and drawing parts, so it cannot move into
  // either branch.
  f("middle_vector", v.middle_vector);
  if (v.flags & 0x2) {
    polygon_set(f, "drawing_polygons", v.drawing_polygons) &&
        f.with("drawing_bsp", v.drawing_bsp, bsp_tree(BspTreeKind::Drawing));
  }
  if (v.flags & 0x8) f.with("trailing_id", v.trailing_id, Wire<std::uint32_t>::read);
  return f.finish(std::move(v));
}

}  // namespace marrowvale
