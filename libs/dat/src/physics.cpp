#include "marrowvale/dat/physics.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

namespace marrowvale {

namespace {

// A u32 count, then that many u16 polygon ids.
bool poly_ids(Fields& f, std::vector<std::uint16_t>& out) {
  std::uint32_t n = 0;
  return f("poly_count", n) && f.count("poly_ids", out, n);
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

// A node whose head is read and whose children are still coming. Children lie between a node's
// plane and the rest of it, so the rest is read once the last child is complete.
struct OpenNode {
  std::variant<InternalNode, BspPortal> node;
  bool want_pos = false;
  bool want_neg = false;
};

BinResult<OpenNode> read_internal_head(Cursor& c, std::uint32_t tag) {
  InternalNode v;
  const std::array<char, 4> chars = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
  v.node_type = chars;
  const auto [c0, c1, c2, c3] = chars;
  // Any other tag is a childless node, not an error.
  const bool has_children =
      c0 == 'B' && (c1 == 'P' || c1 == 'p') && (c2 == 'I' || c2 == 'n') && (c3 == 'N' || c3 == 'n');
  Fields f(c);
  f("plane", v.plane);
  return f.finish(OpenNode{std::move(v), has_children && c1 == 'P', has_children && c3 == 'N'});
}

BinResult<OpenNode> read_portal_head(Cursor& c) {
  BspPortal v;
  Fields f(c);
  f("plane", v.plane);
  return f.finish(OpenNode{std::move(v), true, true});
}

BinResult<void> read_tail(Cursor& c, InternalNode& v, BspTreeKind kind) {
  Fields f(c);
  if (kind != BspTreeKind::PlanesOnly) f.with("sphere", v.sphere, Wire<Sphere>::read);
  if (kind == BspTreeKind::Drawing) poly_ids(f, v.poly_ids);
  return f.finish();
}

BinResult<void> read_tail(Cursor& c, BspPortal& v, BspTreeKind kind) {
  if (kind != BspTreeKind::Drawing) return {};
  std::uint32_t poly_count = 0;
  std::uint32_t portal_count = 0;
  Fields f(c);
  // Both counts come before both lists.
  f.with("sphere", v.sphere, Wire<Sphere>::read) && f("poly_count", poly_count) &&
      f("portal_count", portal_count) && f.count("poly_ids", v.poly_ids, poly_count) &&
      f.count("portals", v.portals, portal_count);
  return f.finish();
}

// Reads a whole tree depth first without recursion, so that hostile nesting costs heap, not
// stack; the nesting is still bounded because dropping or copying a tree recurses. `root` is the
// already-read head of a portal whose tag the caller consumed, or nothing to start at a tag.
BinResult<BspNode> read_tree(Cursor& c, BspTreeKind kind, std::optional<OpenNode> root) {
  std::vector<OpenNode> open;
  if (root) open.push_back(std::move(*root));
  std::optional<BspNode> done;
  while (true) {
    if (!open.empty() && (open.back().want_pos || open.back().want_neg)) {
      // The next node is the first missing child of the innermost open node.
      if (open.size() >= kMaxBspDepth) {
        return std::unexpected(
            BinError::custom(c.pos(), fmt::format("BSP tree nested deeper than {} levels", kMaxBspDepth)));
      }
    } else if (!open.empty()) {
      // All children are in: read the rest of the node and hand it to its parent.
      OpenNode& top = open.back();
      auto tail = std::visit([&](auto& node) { return read_tail(c, node, kind); }, top.node);
      if (!tail) return std::unexpected(std::move(tail).error());
      done = std::visit([](auto& node) { return BspNode{std::move(node)}; }, top.node);
      open.pop_back();
    }

    if (!done) {
      auto tag = c.read<std::uint32_t>();
      if (!tag) return std::unexpected(std::move(tag).error());
      if (*tag == kBspLeafTag) {
        auto leaf = read_leaf(c, kind);
        if (!leaf) return std::unexpected(std::move(leaf).error());
        done = BspNode{std::move(*leaf)};
      } else {
        auto head = *tag == kBspPortalTag ? read_portal_head(c) : read_internal_head(c, *tag);
        if (!head) return std::unexpected(std::move(head).error());
        open.push_back(std::move(*head));
        continue;
      }
    }

    if (open.empty()) return std::move(*done);
    OpenNode& parent = open.back();
    std::visit([&](auto& node) { (parent.want_pos ? node.pos_child : node.neg_child) = Box(std::move(*done)); },
               parent.node);
    (parent.want_pos ? parent.want_pos : parent.want_neg) = false;
    done.reset();
  }
}

}  // namespace

BspNode::~BspNode() {
  // Children are moved out before a node is dropped, so each drop sees no grandchildren.
  std::vector<std::unique_ptr<BspNode>> work;
  const auto detach = [&work](BspNode& node) {
    const auto take = [&work](auto& parent) {
      if (parent.pos_child) work.push_back(parent.pos_child.take());
      if (parent.neg_child) work.push_back(parent.neg_child.take());
    };
    if (auto* internal = std::get_if<InternalNode>(&node.value)) take(*internal);
    if (auto* portal = std::get_if<BspPortal>(&node.value)) take(*portal);
  };
  detach(*this);
  while (!work.empty()) {
    std::unique_ptr<BspNode> node = std::move(work.back());
    work.pop_back();
    detach(*node);
  }
}

// Copying and comparing recurse once per level; both stay clear of variant visitation, whose
// frames are large, so that the deepest tree the reader accepts needs little stack.
BspNode::BspNode(const BspNode& other) {
  if (const auto* leaf = std::get_if<BspLeaf>(&other.value)) value.emplace<BspLeaf>(*leaf);
  if (const auto* internal = std::get_if<InternalNode>(&other.value)) value.emplace<InternalNode>(*internal);
  if (const auto* portal = std::get_if<BspPortal>(&other.value)) value.emplace<BspPortal>(*portal);
}

BspNode& BspNode::operator=(const BspNode& other) {
  if (this != &other) *this = BspNode(other);
  return *this;
}

bool operator==(const BspNode& a, const BspNode& b) {
  if (a.value.index() != b.value.index()) return false;
  if (const auto* leaf = std::get_if<BspLeaf>(&a.value)) return *leaf == std::get<BspLeaf>(b.value);
  if (const auto* internal = std::get_if<InternalNode>(&a.value)) return *internal == std::get<InternalNode>(b.value);
  return std::get<BspPortal>(a.value) == std::get<BspPortal>(b.value);
}

BinResult<BspPortal> BspPortal::read(Cursor& c, BspTreeKind kind) {
  auto head = read_portal_head(c);
  if (!head) return std::unexpected(std::move(head).error());
  auto tree = read_tree(c, kind, std::move(*head));
  if (!tree) return std::unexpected(std::move(tree).error());
  return std::get<BspPortal>(std::move(tree->value));
}

BinResult<BspNode> BspNode::read(Cursor& c, BspTreeKind kind) { return read_tree(c, kind, std::nullopt); }

}  // namespace marrowvale
