#include "marrowvale/dat/physics.hpp"

#include <utility>

#include <fmt/format.h>

namespace marrowvale {

namespace {

// `depth` is the level of the node about to be read, the root being 1.
BinResult<BspNode> read_node(Cursor& c, BspTreeKind kind, std::size_t depth);
BinResult<BspPortal> read_portal(Cursor& c, BspTreeKind kind, std::size_t depth);

// A u32 count, then that many u16 polygon ids.
bool poly_ids(Fields& f, std::vector<std::uint16_t>& out) {
  std::uint32_t n = 0;
  return f("poly_count", n) && f.count("poly_ids", out, n);
}

// Moves a read value into the type that holds it (a node variant, a child box).
template <class To, class From>
BinResult<To> as(BinResult<From>&& r) {
  if (!r) return std::unexpected(std::move(r).error());
  return To(std::move(*r));
}

auto child(BspTreeKind kind, std::size_t depth) {
  return [kind, depth](Cursor& c) { return as<Box<BspNode>>(read_node(c, kind, depth + 1)); };
}

std::array<char, 4> tag_chars(std::uint32_t tag) {
  return {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
}

BinResult<BspLeaf> read_leaf(Cursor& c, BspTreeKind kind) {
  BspLeaf v;
  Fields f(c);
  f("leaf_id", v.leaf_id);
  if (kind == BspTreeKind::Physics) {
    f("leaf_flag", v.leaf_flag) && f.with("sphere", v.sphere, Wire<Sphere>::read) && poly_ids(f, v.poly_ids);
  }
  return f.finish(std::move(v));
}

BinResult<InternalNode> read_internal(Cursor& c, std::uint32_t tag, BspTreeKind kind, std::size_t depth) {
  InternalNode v;
  v.node_type = tag_chars(tag);
  const auto [c0, c1, c2, c3] = v.node_type;
  // Any other tag is a childless node, not an error.
  const bool has_children = c0 == 'B' && (c1 == 'P' || c1 == 'p') && (c2 == 'I' || c2 == 'n') && (c3 == 'N' || c3 == 'n');
  Fields f(c);
  f("plane", v.plane);
  if (has_children && c1 == 'P') f.with("pos_child", v.pos_child, child(kind, depth));
  if (has_children && c3 == 'N') f.with("neg_child", v.neg_child, child(kind, depth));
  if (kind != BspTreeKind::PlanesOnly) f.with("sphere", v.sphere, Wire<Sphere>::read);
  if (kind == BspTreeKind::Drawing) poly_ids(f, v.poly_ids);
  return f.finish(std::move(v));
}

BinResult<BspPortal> read_portal(Cursor& c, BspTreeKind kind, std::size_t depth) {
  BspPortal v;
  Fields f(c);
  f("plane", v.plane) && f.with("pos_child", v.pos_child, child(kind, depth)) &&
      f.with("neg_child", v.neg_child, child(kind, depth));
  if (kind == BspTreeKind::Drawing) {
    std::uint32_t poly_count = 0;
    std::uint32_t portal_count = 0;
    // Both counts come before both lists.
    f.with("sphere", v.sphere, Wire<Sphere>::read) && f("poly_count", poly_count) &&
        f("portal_count", portal_count) && f.count("poly_ids", v.poly_ids, poly_count) &&
        f.count("portals", v.portals, portal_count);
  }
  return f.finish(std::move(v));
}

BinResult<BspNode> read_node(Cursor& c, BspTreeKind kind, std::size_t depth) {
  if (depth > kMaxBspDepth) {
    return std::unexpected(BinError::custom(c.pos(), fmt::format("BSP tree nested deeper than {} levels", kMaxBspDepth)));
  }
  auto tag = c.read<std::uint32_t>();
  if (!tag) return std::unexpected(std::move(tag).error());
  switch (*tag) {
    case kBspLeafTag:
      return as<BspNode>(read_leaf(c, kind));
    case kBspPortalTag:
      return as<BspNode>(read_portal(c, kind, depth));
    default:
      return as<BspNode>(read_internal(c, *tag, kind, depth));
  }
}

}  // namespace

BinResult<BspPortal> BspPortal::read(Cursor& c, BspTreeKind kind) { return read_portal(c, kind, 1); }

BinResult<BspNode> BspNode::read(Cursor& c, BspTreeKind kind) { return read_node(c, kind, 1); }

}  // namespace marrowvale
