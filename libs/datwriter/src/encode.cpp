/*
 * Turns in-memory records into their binary payloads, the inverse of a reader that knows the
 * layouts. An encode() overload starts an empty Out, a write_ function appends fields in wire
 * order, nested parts append to the same Out, and the finished buffer is moved to the caller.
 * Masks and counts are mostly derived from the data actually present, so that they agree with the
 * bytes that follow. Where a stored flag or tag calls for a part that is missing, a default part
 * is written in its place.
 */
#include "marrowvale/datwriter/encode.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

namespace marrowvale {

namespace {

// Little-endian output in wire order; positions count from the first byte of the payload.
class Out {
 public:
  // Moves the buffer out, so it is the last call on an Out.
  std::vector<std::uint8_t> take() { return std::move(b_); }
  std::size_t size() const { return b_.size(); }

  // The argument's type sets the width on the wire: a float or u32 takes four bytes, a u16 two.
  // Callers therefore cast, or use the named wrappers, wherever the width matters.
  template <class T>
    requires(std::is_arithmetic_v<T>)
  void num(T v) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    b_.insert(b_.end(), raw, raw + sizeof(T));
  }
  void u8(std::uint8_t v) { num(v); }
  void u16(std::uint16_t v) { num(v); }
  void u32(std::uint32_t v) { num(v); }
  void bytes(std::span<const std::uint8_t> v) { b_.insert(b_.end(), v.begin(), v.end()); }
  // Exactly `n` bytes of `v`, cut short or padded with zeros.
  void bytes_exact(std::span<const std::uint8_t> v, std::size_t n) {
    // first() must not be asked for more than the span holds, hence the min.
    bytes(v.first(std::min(n, v.size())));
    zeros(n - std::min(n, v.size()));
  }
  void zeros(std::size_t n) { b_.insert(b_.end(), n, 0); }
  // The outer modulo turns 4 into 0 when the size is already aligned: 5 bytes get 3 zeros, 8 bytes
  // get none.
  void align4() { zeros((4 - b_.size() % 4) % 4); }

  // A count that the reader takes as an unsigned 32-bit value.
  void count(std::size_t n) { u32(static_cast<std::uint32_t>(n)); }

  // Takes one, two or four bytes, with the top bits of the first byte telling which. 300 (0x12C)
  // becomes 0x81 0x2C. In the four-byte form only the first two bytes run from high to low:
  // 0x12345 becomes 0xC0 0x01 0x45 0x23. Only the low 30 bits of the value survive.
  void packed(std::uint32_t v) {
    v &= 0x3FFFFFFF;
    if (v < 0x80) {
      u8(static_cast<std::uint8_t>(v));
    } else if (v < 0x4000) {
      u8(static_cast<std::uint8_t>(0x80 | (v >> 8)));
      u8(static_cast<std::uint8_t>(v));
    } else {
      u8(static_cast<std::uint8_t>(0xC0 | (v >> 24)));
      u8(static_cast<std::uint8_t>(v >> 16));
      u16(static_cast<std::uint16_t>(v));
    }
  }

  // Plain ASCII is stored as is (and reads back through the windows-1252 table unchanged); any
  // other text is stored as UTF-8 behind a byte-order mark so that it reads back exactly.
  void pstring(std::string_view s) {
    const bool ascii = std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    const std::string whole = (ascii ? "" : "\xEF\xBB\xBF") + std::string(s);
    // The length field is a u16, and the three bytes of the mark count toward its 65535. If the
    // first dropped byte, whole[len], continues a sequence, the loop below steps back until the
    // whole sequence is dropped.
    std::size_t len = std::min<std::size_t>(whole.size(), std::numeric_limits<std::uint16_t>::max());
    // Never cut inside a UTF-8 sequence, so that the cut text reads back as exactly what was kept.
    while (len < whole.size() && len > 0 && (static_cast<unsigned char>(whole[len]) & 0xC0) == 0x80) --len;
    u16(static_cast<std::uint16_t>(len));
    bytes(std::span(reinterpret_cast<const std::uint8_t*>(whole.data()), len));
  }

  void vec3(const Vector3& v) {
    num(v.x);
    num(v.y);
    num(v.z);
  }
  void quat(const Quaternion& q) {
    num(q.w);
    num(q.x);
    num(q.y);
    num(q.z);
  }
  void plane(const Plane& p) {
    vec3(p.normal);
    num(p.d);
  }
  void sphere(const Sphere& s) {
    vec3(s.center);
    num(s.radius);
  }
  void frame(const Frame& f) {
    vec3(f.origin);
    quat(f.orientation);
  }

 private:
  std::vector<std::uint8_t> b_;
};

template <class T, class Fn>
std::vector<std::uint8_t> encoded(const T& v, Fn&& write) {
  Out o;
  write(o, v);
  return o.take();
}

// A presence mask with the bit of every present part set.
template <class Mask>
Mask with_bit(Mask mask, Mask bit, bool present) {
  // Bits are only added. A bit already set in the stored mask stays even if its part is absent, so
  // writers must then supply a default part.
  return present ? static_cast<Mask>(mask | bit) : mask;
}

// ---- landblock records

void write_portal(Out& o, const PortalInternal& v) {
  // Four u16 fields make 8 bytes, so an odd number of list entries needs 2 more bytes to end on a
  // multiple of 4: three entries give 8 + 6 + 2 = 16. The padding depends on the list alone, not
  // on the position in the output.
  o.u16(v.flags);
  o.u16(v.other_cell_id);
  o.u16(v.other_portal_id);
  o.u16(static_cast<std::uint16_t>(v.stab_list.size()));
  for (auto s : v.stab_list) o.u16(s);
  if (v.stab_list.size() % 2 == 1) o.zeros(2);
}

// The portal count comes from the list, while num_leaves is written as stored.
void write_build_info(Out& o, const BuildInfo& v) {
  o.u32(v.model_id);
  o.frame(v.frame);
  o.u32(v.num_leaves);
  o.count(v.portals.size());
  for (const auto& p : v.portals) write_portal(o, p);
}

void write_landblock_info(Out& o, const LandblockInfo& v) {
  const auto pack_mask = with_bit<std::uint16_t>(v.pack_mask, 0x1, v.restriction_tables.has_value());
  o.u32(v.id);
  o.u32(v.num_cells);
  o.count(v.objects.size());
  for (const auto& s : v.objects) {
    o.u32(s.id);
    o.frame(s.frame);
  }
  // Two u16 values, the building count and the mask, share one word here, although the tables that
  // the mask announces come only after the buildings.
  o.u16(static_cast<std::uint16_t>(v.buildings.size()));
  o.u16(pack_mask);
  for (const auto& b : v.buildings) write_build_info(o, b);
  if (pack_mask & 0x1) {
    // value_or() returns a temporary, and binding a reference to its member keeps it alive to the
    // end of the block. If the bit is set without any tables, an empty one is written.
    const auto& tables = v.restriction_tables.value_or(RestrictionTable{}).tables;
    o.u16(static_cast<std::uint16_t>(tables.size()));
    o.u16(0);  // bucket size, discarded by the reader
    for (const auto& [key, value] : tables) {
      o.u32(key);
      o.u32(value);
    }
  }
}

// ---- region record

template <std::size_t N>
void write_words(Out& o, const std::array<Word, N>& words) {
  // The words are copied as raw bytes without a count, since N is fixed by the type.
  for (const auto& w : words) o.bytes(w);
}

// Alignment is measured from the start of the whole payload, not of the string. Starting on a
// multiple of 4, "Dusk" takes 2 + 4 bytes and 2 zeros.
void write_aligned_pstring(Out& o, std::string_view s) {
  o.pstring(s);
  o.align4();
}

// The common list form: a u32 count, then the items back to back. The callback adds any padding an
// item needs.
template <class T, class Fn>
void write_list(Out& o, const std::vector<T>& items, Fn&& write_one) {
  o.count(items.size());
  for (const auto& item : items) write_one(o, item);
}

void write_u32_list(Out& o, const std::vector<std::uint32_t>& items) {
  write_list(o, items, [](Out& o, std::uint32_t v) { o.u32(v); });
}

void write_game_time(Out& o, const GameTime& v) {
  o.bytes(v.time_value);
  o.u32(v.time_word_a);
  o.u32(v.time_word_b);
  o.u32(v.time_word_c);
  write_aligned_pstring(o, v.label);
  write_list(o, v.times_of_day, [](Out& o, const TimeOfDay& t) {
    o.u32(t.value);
    // The flag takes a full u32, which keeps the string after it aligned.
    o.u32(t.flag ? 1 : 0);
    write_aligned_pstring(o, t.name);
  });
  write_list(o, v.name_list, [](Out& o, const std::string& s) { write_aligned_pstring(o, s); });
  write_list(o, v.seasons, [](Out& o, const Season& s) {
    o.u32(s.value);
    write_aligned_pstring(o, s.name);
  });
}

void write_sky(Out& o, const SkyDesc& v) {
  o.bytes(v.value_a);
  o.bytes(v.value_b);
  // Counts nest: every group carries its own entry and time lists, and every time carries a
  // further list of its own.
  write_list(o, v.day_groups, [](Out& o, const DayGroup& g) {
    o.u32(g.value);
    write_aligned_pstring(o, g.name);
    write_list(o, g.sky_entries, [](Out& o, const SkyEntry& e) { write_words(o, e.words); });
    write_list(o, g.sky_times, [](Out& o, const SkyTimeOfDay& t) {
      write_words(o, t.words);
      write_list(o, t.time_entries, [](Out& o, const SkyTimeEntry& e) { write_words(o, e.words); });
    });
  });
}

void write_sound(Out& o, const SoundDesc& v) {
  write_list(o, v.ambient_descs, [](Out& o, const AmbientSTBDesc& d) {
    o.u32(d.value);
    write_list(o, d.ambient_entries, [](Out& o, const AmbientEntry& e) { write_words(o, e.words); });
  });
}

void write_scene_desc(Out& o, const SceneDesc& v) {
  write_list(o, v.scene_types, [](Out& o, const SceneType& t) {
    o.u32(t.value);
    write_u32_list(o, t.scenes);
  });
}

void write_terrain(Out& o, const TerrainDesc& v) {
  const auto pair = [](Out& o, const SurfacePair& p) {
    o.u32(p.first);
    o.u32(p.second);
  };
  // Only the names vary in length here, and each is padded, so everything after them stays on
  // 4-byte boundaries.
  write_list(o, v.terrain_types, [](Out& o, const TerrainType& t) {
    write_aligned_pstring(o, t.name);
    o.u32(t.value);
    write_u32_list(o, t.scene_type_indexes);
  });
  o.u32(v.surface_a);
  o.u32(v.surface_b);
  write_list(o, v.surface_pairs_a, pair);
  write_list(o, v.surface_pairs_b, pair);
  write_list(o, v.surface_pairs_c, pair);
  write_list(o, v.surface_entries, [](Out& o, const SurfaceEntry& e) { write_words(o, e.words); });
}

void write_region(Out& o, const Region& v) {
  // The four optional parts set their bits here, and unrelated bits of the stored mask pass
  // through unchanged.
  std::uint32_t mask = v.parts_mask;
  mask = with_bit<std::uint32_t>(mask, 0x10, v.sky.has_value());
  mask = with_bit<std::uint32_t>(mask, 0x01, v.sound.has_value());
  mask = with_bit<std::uint32_t>(mask, 0x02, v.scene.has_value());
  mask = with_bit<std::uint32_t>(mask, 0x200, v.misc.has_value());
  o.u32(v.id);
  o.u32(v.header_a);
  o.u32(v.header_b);
  write_aligned_pstring(o, v.name);
  write_words(o, v.land_params);
  // Neither the land parameters nor the height table is preceded by a count.
  for (float h : v.land_height_table) o.num(h);
  write_game_time(o, v.game_time);
  o.u32(mask);
  // The parts follow in this order, not in the order of their bits: sky, sound, scene, then the
  // terrain, which has no bit and is always written, and misc last.
  if (mask & 0x10) write_sky(o, v.sky.value_or(SkyDesc{}));
  if (mask & 0x01) write_sound(o, v.sound.value_or(SoundDesc{}));
  if (mask & 0x02) write_scene_desc(o, v.scene.value_or(SceneDesc{}));
  write_terrain(o, v.terrain);
  if (mask & 0x200) write_words(o, v.misc.value_or(RegionMisc{}).words);
}

// ---- scene record

void write_object_desc(Out& o, const ObjectDesc& v) {
  o.u32(v.obj_id);
  o.frame(v.frame);
  // The order of this list is the wire order of the eight floats.
  for (float f : {v.frequency, v.displace_x, v.displace_y, v.min_scale, v.max_scale, v.max_rotation, v.min_slope,
                  v.max_slope}) {
    o.num(f);
  }
  o.bytes(v.word_a);
  o.bytes(v.word_b);
  o.u32(v.external_id);
}

// ---- setup model

// Exactly `n` elements of `items`, the missing ones as default values.
template <class T, class Fn>
void write_exactly(Out& o, const std::vector<T>& items, std::size_t n, Fn&& write_one) {
  // No count goes out, as the reader has to know n from elsewhere. Extra items are dropped: three
  // parts with one stored word give that word and two zeros.
  for (std::size_t i = 0; i < n; ++i) write_one(o, i < items.size() ? items[i] : T{});
}

void write_hook(Out& o, const AnimationHook& v) {
  // Marks the start of the hook, because its padding is measured from here and not from the start
  // of the payload.
  const std::size_t start = o.size();
  o.u32(v.hook_type);
  o.u32(v.aux_word);
  // A type the reader rejects has no payload of its own; it is written bare.
  std::size_t size = animation_hook_payload_size(v.hook_type).value_or(0);
  // In type 5, bit 0x80 of the third payload byte announces two more bytes. The size test comes
  // first so that a short payload is not read past its end.
  if (v.hook_type == 5 && v.payload.size() > 2 && (v.payload[2] & 0x80) != 0) size += 2;
  o.bytes_exact(v.payload, size);
  // The stored payload carries its alignment bytes; keep them, zero when missing.
  const std::size_t pad = (4 - (o.size() - start) % 4) % 4;
  // The padding comes from the payload bytes just behind `size`; anything beyond that is dropped.
  // The min keeps subspan() in range when the payload is too short.
  o.bytes_exact(std::span(v.payload).subspan(std::min(size, v.payload.size())), pad);
}

// The number of frames is not written, so part_count must equal the part count of the setup model
// that holds the placement. The hooks do carry their own count.
void write_placement(Out& o, const PlacementType& v, std::uint32_t part_count) {
  write_exactly(o, v.frames, part_count, [](Out& o, const Frame& f) { o.frame(f); });
  write_list(o, v.hooks, write_hook);
}

// Like write_list(), but with a u32 key in front of each value.
template <class Map, class Fn>
void write_keyed(Out& o, const Map& items, Fn&& write_one) {
  o.count(items.size());
  for (const auto& [key, value] : items) {
    o.u32(key);
    write_one(o, value);
  }
}

void write_location(Out& o, const LocationType& v) {
  o.u32(v.part_id);
  o.frame(v.frame);
}

void write_setup(Out& o, const SetupModel& v) {
  std::uint32_t flags = v.flags;
  // A filled list forces its bit on. A bit set with an empty list still yields n default items, so
  // the layout matches the flags either way.
  flags = with_bit<std::uint32_t>(flags, 0x1, !v.part_words.empty());
  flags = with_bit<std::uint32_t>(flags, 0x2, !v.part_vectors.empty());
  // The number of parts governs the word list, the vector list and the frames of every placement,
  // none of which carry a count.
  const auto n = static_cast<std::uint32_t>(v.parts.size());
  o.u32(v.id);
  o.u32(flags);
  o.u32(n);
  for (auto p : v.parts) o.u32(p);
  if (flags & 0x1) write_exactly(o, v.part_words, n, [](Out& o, std::uint32_t w) { o.u32(w); });
  if (flags & 0x2) write_exactly(o, v.part_vectors, n, [](Out& o, const Vector3& p) { o.vec3(p); });
  write_keyed(o, v.locations_a, write_location);
  write_keyed(o, v.locations_b, write_location);
  write_keyed(o, v.placements, [n](Out& o, const PlacementType& p) { write_placement(o, p, n); });
  write_list(o, v.cyl_spheres, [](Out& o, const CylSphere& s) {
    o.vec3(s.origin);
    o.num(s.radius);
    o.num(s.height);
  });
  write_list(o, v.spheres, [](Out& o, const Sphere& s) { o.sphere(s); });
  for (auto s : v.scalars) o.u32(s);
  o.sphere(v.sphere_a);
  o.sphere(v.sphere_b);
  write_keyed(o, v.lights, [](Out& o, const LightInfo& l) {
    o.frame(l.viewer_space_location);
    o.u32(l.color);
    o.num(l.intensity);
    o.num(l.falloff);
    o.num(l.cone_angle);
  });
  // Each trailing id has its own slot, so an absent one is written as 0 rather than left out.
  for (const auto& id : v.trailing_ids) o.u32(id.value_or(0));
}

// ---- BSP trees

void write_poly_ids(Out& o, const std::vector<std::uint16_t>& ids) {
  o.count(ids.size());
  for (auto id : ids) o.u16(id);
}

// A child that the tag calls for but that is missing.
const BspNode kEmptyLeaf{BspLeaf{}};

// Reads the tag's characters from the top byte down. For a tag outside this pattern write_node()
// writes no children, even if its second character is 'P'.
bool has_children(std::uint32_t tag) {
  const char c0 = char(tag >> 24), c1 = char(tag >> 16), c2 = char(tag >> 8), c3 = char(tag);
  return c0 == 'B' && (c1 == 'P' || c1 == 'p') && (c2 == 'I' || c2 == 'n') && (c3 == 'N' || c3 == 'n');
}

// A stored node_type wins over the children actually present. Without one the tag is derived from
// them: only a positive child gives "BPnn", only a negative one "BpnN".
std::uint32_t internal_tag(const InternalNode& v) {
  const auto chars =
      v.node_type.value_or(std::array<char, 4>{'B', v.pos_child ? 'P' : 'p', 'n', v.neg_child ? 'N' : 'n'});
  return bsp_tag(chars[0], chars[1], chars[2], chars[3]);
}

// The other tree kinds end a leaf after its id; only physics trees add the flag, sphere and
// polygon ids.
void write_leaf(Out& o, const BspLeaf& v, BspTreeKind kind) {
  o.u32(kBspLeafTag);
  o.u32(v.leaf_id);
  if (kind == BspTreeKind::Physics) {
    o.u32(v.leaf_flag);
    o.sphere(v.sphere.value_or(Sphere{}));
    write_poly_ids(o, v.poly_ids);
  }
}

// What follows the children depends on the kind: nothing for PlanesOnly, a sphere for Physics, a
// sphere and polygon ids for Drawing.
void write_tail(Out& o, const InternalNode& v, BspTreeKind kind) {
  if (kind != BspTreeKind::PlanesOnly) o.sphere(v.sphere.value_or(Sphere{}));
  if (kind == BspTreeKind::Drawing) write_poly_ids(o, v.poly_ids);
}

// Portals have a tail only in drawing trees. Both counts come before both lists, so
// write_poly_ids() does not fit here.
void write_tail(Out& o, const BspPortal& v, BspTreeKind kind) {
  if (kind != BspTreeKind::Drawing) return;
  o.sphere(v.sphere.value_or(Sphere{}));
  o.count(v.poly_ids.size());
  o.count(v.portals.size());
  for (auto id : v.poly_ids) o.u16(id);
  for (const auto& p : v.portals) {
    o.u16(p.portal_index);
    o.u16(p.poly_id);
  }
}

// Depth first in wire order with a work list: a node's head, its children's subtrees, its tail.
void write_node(Out& o, const BspNode& root, BspTreeKind kind) {
  // Records which piece of a node is due next, so that a node can be resumed once a child's
  // subtree is done. The explicit stack keeps deep trees from using up the call stack.
  enum class Next { Head, PosChild, NegChild, Tail };
  struct Step {
    const BspNode* node;
    Next next;
  };
  std::vector<Step> work{{&root, Next::Head}};
  while (!work.empty()) {
    // Refers to the tree and not to the work list, so it stays valid when the pushes below
    // reallocate `work`.
    const BspNode& node = *work.back().node;
    if (const auto* leaf = std::get_if<BspLeaf>(&node.value)) {
      write_leaf(o, *leaf, kind);
      work.pop_back();
      continue;
    }
    const auto* internal = std::get_if<InternalNode>(&node.value);
    const auto* portal = std::get_if<BspPortal>(&node.value);
    const std::uint32_t tag = internal ? internal_tag(*internal) : kBspPortalTag;
    // For an internal node the tag decides which children are written, not the pointers: a child
    // the tag does not name is left out. A portal writes both.
    const bool pos = portal || (has_children(tag) && char(tag >> 16) == 'P');
    const bool neg = portal || (has_children(tag) && char(tag) == 'N');
    const Box<BspNode>& pos_child = internal ? internal->pos_child : portal->pos_child;
    const Box<BspNode>& neg_child = internal ? internal->neg_child : portal->neg_child;
    switch (work.back().next) {
      case Next::Head:
        o.u32(tag);
        o.plane(internal ? internal->plane : portal->plane);
        work.back().next = Next::PosChild;
        break;
      case Next::PosChild:
        // Advanced before the push, because afterwards work.back() is the child.
        work.back().next = Next::NegChild;
        if (pos) work.push_back({pos_child ? pos_child.get() : &kEmptyLeaf, Next::Head});
        break;
      case Next::NegChild:
        work.back().next = Next::Tail;
        if (neg) work.push_back({neg_child ? neg_child.get() : &kEmptyLeaf, Next::Head});
        break;
      // Both subtrees are finished at this point, so the tail closes the node and control returns
      // to its parent.
      case Next::Tail:
        if (internal) write_tail(o, *internal, kind);
        if (portal) write_tail(o, *portal, kind);
        work.pop_back();
        break;
    }
  }
}

// ---- graphics object

void write_sw_vertex(Out& o, const SWVertex& v) {
  // The count is a u16, so further pairs are cut off. The loop uses the same n, so count and data
  // agree.
  const std::size_t n = std::min<std::size_t>(v.uvs.size(), std::numeric_limits<std::uint16_t>::max());
  o.u16(static_cast<std::uint16_t>(n));
  o.vec3(v.origin);
  o.vec3(v.normal);
  for (std::size_t i = 0; i < n; ++i) {
    o.num(v.uvs[i].u);
    o.num(v.uvs[i].v);
  }
}

void write_vertex_array(Out& o, const CVertexArray& v) {
  o.u32(v.vertex_type);
  // For any type but 1 the stored vertex_count goes out alone and the vertices are ignored. Type 1
  // does the reverse and counts the map.
  if (v.vertex_type != 1) {
    o.u32(v.vertex_count);
    return;
  }
  o.count(v.vertices.size());
  for (const auto& [id, vertex] : v.vertices) {
    o.u16(id);
    write_sw_vertex(o, vertex);
  }
}

void write_polygon(Out& o, const Polygon& v) {
  // The vertex count is a single byte, so ids past 255 are dropped, and the index lists below are
  // sized by the same n.
  const std::size_t n = std::min<std::size_t>(v.vertex_ids.size(), std::numeric_limits<std::uint8_t>::max());
  o.u8(static_cast<std::uint8_t>(n));
  o.u8(v.poly_flags);
  o.num(v.side_mode);
  o.u16(v.index_a);
  o.u16(v.index_b);
  for (std::size_t i = 0; i < n; ++i) o.u16(v.vertex_ids[i]);
  // Each index list has one byte per vertex, and flags 0x04 and 0x08 suppress the first and the
  // second. The second also needs side_mode 2: four vertices with flags 0x04 and side_mode 2 write
  // only the second list, 4 bytes.
  if (n > 0 && (v.poly_flags & 0x04) == 0) o.bytes_exact(v.uv_indices_a, n);
  if (n > 0 && (v.poly_flags & 0x08) == 0 && v.side_mode == 2) o.bytes_exact(v.uv_indices_b, n);
}

// Uses the packed count, not the u32 of most lists, so up to 127 polygons need one byte.
void write_polygon_set(Out& o, const std::map<std::uint16_t, Polygon>& polygons) {
  o.packed(static_cast<std::uint32_t>(polygons.size()));
  for (const auto& [id, polygon] : polygons) {
    o.u16(id);
    write_polygon(o, polygon);
  }
}

void write_gfx_obj(Out& o, const GfxObj& v) {
  std::uint32_t flags = v.flags;
  // Polygons alone are enough to set the bit. The reader then expects a tree after them, so an
  // empty leaf stands in for a missing one; drawing data works the same way.
  flags = with_bit<std::uint32_t>(flags, 0x1, v.physics_bsp.has_value() || !v.physics_polygons.empty());
  flags = with_bit<std::uint32_t>(flags, 0x2, v.drawing_bsp.has_value() || !v.drawing_polygons.empty());
  flags = with_bit<std::uint32_t>(flags, 0x8, v.trailing_id.has_value());
  o.u32(v.id);
  o.u32(flags);
  o.packed(static_cast<std::uint32_t>(v.leading_ids.size()));
  for (auto id : v.leading_ids) o.u32(id);
  write_vertex_array(o, v.vertex_array);
  if (flags & 0x1) {
    write_polygon_set(o, v.physics_polygons);
    write_node(o, v.physics_bsp ? *v.physics_bsp : kEmptyLeaf, BspTreeKind::Physics);
  }
  // Written whatever the flags say, between the physics and the drawing data.
  o.vec3(v.middle_vector);
  if (flags & 0x2) {
    write_polygon_set(o, v.drawing_polygons);
    write_node(o, v.drawing_bsp ? *v.drawing_bsp : kEmptyLeaf, BspTreeKind::Drawing);
  }
  if (flags & 0x8) o.u32(v.trailing_id.value_or(0));
}

}  // namespace

std::vector<std::uint8_t> encode(const CellLandblock& v) {
  return encoded(v, [](Out& o, const CellLandblock& v) {
    o.u32(v.id);
    o.u32(v.has_objects);
    // Terrain and height go out without counts, and one zero byte closes the record.
    for (auto t : v.terrain) o.u16(t);
    o.bytes(v.height);
    o.zeros(1);
  });
}

std::vector<std::uint8_t> encode(const LandblockInfo& v) { return encoded(v, write_landblock_info); }
std::vector<std::uint8_t> encode(const Region& v) { return encoded(v, write_region); }

std::vector<std::uint8_t> encode(const Scene& v) {
  return encoded(v, [](Out& o, const Scene& v) {
    o.u32(v.id);
    write_list(o, v.objects, write_object_desc);
  });
}

std::vector<std::uint8_t> encode(const SetupModel& v) { return encoded(v, write_setup); }
std::vector<std::uint8_t> encode(const GfxObj& v) { return encoded(v, write_gfx_obj); }

std::vector<std::uint8_t> encode(const Frame& v) {
  return encoded(v, [](Out& o, const Frame& f) { o.frame(f); });
}
std::vector<std::uint8_t> encode(const ObjectDesc& v) { return encoded(v, write_object_desc); }
// Portals and hooks pad by their own length, so encoding one alone gives the same bytes as it has
// inside a larger record.
std::vector<std::uint8_t> encode(const BuildInfo& v) { return encoded(v, write_build_info); }
std::vector<std::uint8_t> encode(const PortalInternal& v) { return encoded(v, write_portal); }
std::vector<std::uint8_t> encode(const AnimationHook& v) { return encoded(v, write_hook); }

// Takes the part count from the caller, since a placement does not hold it itself.
std::vector<std::uint8_t> encode(const PlacementType& v, std::uint32_t part_count) {
  Out o;
  write_placement(o, v, part_count);
  return o.take();
}

std::vector<std::uint8_t> encode(const CVertexArray& v) { return encoded(v, write_vertex_array); }
std::vector<std::uint8_t> encode(const SWVertex& v) { return encoded(v, write_sw_vertex); }
std::vector<std::uint8_t> encode(const Polygon& v) { return encoded(v, write_polygon); }

// The kind is not stored in the tree, so the caller must name the one the reader will use.
std::vector<std::uint8_t> encode(const BspNode& v, BspTreeKind kind) {
  Out o;
  write_node(o, v, kind);
  return o.take();
}

}  // namespace marrowvale
