/*
 * Checks how BSP trees are read and written for the three tree kinds, which share tags and planes
 * but differ in what else a node carries. Small helpers append planes, spheres and tags to
 * hand-made bytes, and the local read wrams a cursor around them and reports how far it got. Round
 * trips use mixed_tree as input and as_read as the expected result, because a kind drops the
 * fields it does not store. Further cases cover truncation, reading a portal on its own and the
 * limit on nesting.
 */
#include "marrowvale/dat/physics.hpp"

#include <gtest/gtest.h>

#include "marrowvale/datwriter/encode.hpp"
#include "dat/records/support.hpp"

namespace marrowvale {
namespace {

using test::Bytes;
using test::ErrorView;
using test::frame;
using test::kEof;

// The array of five takes a literal of four characters plus its terminator, so a tag of the wrong
// length does not compile.
constexpr std::uint32_t tag(const char (&s)[5]) { return bsp_tag(s[0], s[1], s[2], s[3]); }

// These helpers append 16 bytes each and return the same buffer, so a call can be continued with
// further fields in the order of the layout.
Bytes& plane(Bytes& b, float d = 1.0f) { return b.f32(0).f32(0).f32(1).f32(d); }
Bytes& sphere(Bytes& b) { return b.f32(1).f32(2).f32(3).f32(4); }

BinResult<BspNode> read(std::span<const std::uint8_t> data, BspTreeKind kind, std::uint64_t* consumed = nullptr) {
  Cursor c(data);
  auto r = BspNode::read(c, kind);
  // The position is reported after a failure as well as after a success.
  if (consumed != nullptr) *consumed = c.pos();
  return r;
}

TEST(BspNode, TagsAreStoredWithTheirLastCharacterFirst) {
  // The tag is a little-endian word with its first character in the highest byte. "LEAF" is
  // 0x4C454146 and is therefore stored as 46 41 45 4C.
  const auto leaf = Bytes().u8(0x46).u8(0x41).u8(0x45).u8(0x4C).u32(9).get();
  auto got = read(leaf, BspTreeKind::Drawing);
  ASSERT_TRUE(got);
  ASSERT_TRUE(std::holds_alternative<BspLeaf>(got->value));
  EXPECT_EQ(std::get<BspLeaf>(got->value).leaf_id, 9u);
  EXPECT_EQ(tag("LEAF"), 0x4C454146u);
  EXPECT_EQ(tag("PORT"), 0x504F5254u);
}

// What each node carries, by kind: sizes from hand-made bytes, and the encoder writes the same bytes.
TEST(BspNode, ContentsDependOnTheTreeKind) {
  struct Case {
    const char* name;
    BspTreeKind kind;
    Bytes bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"drawing leaf", BspTreeKind::Drawing, Bytes().u32(tag("LEAF")).u32(1)});
  {
    Bytes b;
    b.u32(tag("LEAF")).u32(1).u32(7);
    // A physics leaf goes on after its id with a second word, a sphere, a count and two-byte
    // polygon ids: 4 + 4 + 4 + 16 + 4 + 6 = 38 bytes.
    sphere(b).u32(3).u16(4).u16(5).u16(6);
    cases.push_back({"physics leaf", BspTreeKind::Physics, b});
  }
  {
    Bytes b;
    b.u32(tag("BpIn"));
    plane(b);
    cases.push_back({"planes-only childless", BspTreeKind::PlanesOnly, b});
  }
  {
    Bytes b;
    b.u32(tag("BPnn"));
    // "BPnn" has a positive child only. That child comes directly after the plane, and the node's
    // own sphere follows the whole child.
    plane(b).u32(tag("LEAF")).u32(2).u32(0);
    sphere(b).u32(0);
    sphere(b);
    cases.push_back({"physics node with a leaf", BspTreeKind::Physics, b});
  }
  {
    Bytes b;
    b.u32(tag("PORT"));
    // In a physics tree a portal ends with its second child: 20 bytes of tag and plane and two
    // leaves of 32 make 84, with no sphere of its own.
    plane(b).u32(tag("LEAF")).u32(1).u32(0);
    sphere(b).u32(0).u32(tag("LEAF")).u32(2).u32(0);
    sphere(b).u32(0);
    cases.push_back({"physics portal", BspTreeKind::Physics, b});
  }
  {
    Bytes b;
    b.u32(tag("PORT"));
    plane(b).u32(tag("LEAF")).u32(1).u32(tag("LEAF")).u32(2);
    // A drawing portal adds a sphere after its children and then both counts, followed by both
    // lists: two polygon ids, then one portal entry (3, 10).
    sphere(b).u32(2).u32(1).u16(10).u16(11).u16(3).u16(10);
    cases.push_back({"drawing portal", BspTreeKind::Drawing, b});
  }
  {
    Bytes b;
    b.u32(bsp_tag('B', 'X', 'Y', 'Z'));  // outside every table: a childless internal node
    plane(b);
    sphere(b).u32(2).u16(1).u16(2);
    cases.push_back({"drawing unknown tag", BspTreeKind::Drawing, b});
  }
  // Entries are matched to the cases by position, so a new case needs its size in the same place;
  // the check below catches a differing number.
  const std::size_t sizes[] = {8, 38, 20, 68, 84, 20 + 16 + 16 + 4 + 4 + 4 + 4, 44};
  ASSERT_EQ(cases.size(), std::size(sizes));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(cases[i].bytes.size(), sizes[i]);
    // A marker after the node must not be read.
    const auto data = test::concat(cases[i].bytes.get(), Bytes().u32(0xCAFEF00D).get());
    std::uint64_t consumed = 0;
    auto got = read(data, cases[i].kind, &consumed);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(consumed, sizes[i]);
    // The encoder gets the kind as well, since the node does not record which kind of tree it came
    // from.
    EXPECT_EQ(encode(*got, cases[i].kind), cases[i].bytes.get());
  }
}

TEST(InternalNode, TagDecidesTheChildren) {
  const struct {
    const char* tag;
    bool pos;
    bool neg;
  } cases[] = {{"BPIN", true, true},   {"BPnN", true, true},   {"BPIn", true, false}, {"BPnn", true, false},
               {"BpIN", false, true},  {"BpnN", false, true},  {"BpIn", false, false}, {"Bpnn", false, false},
               {"BPXN", false, false}, {"CPIN", false, false}, {"BPIX", false, false}, {"\0\0\0\0", false, false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.tag);
    Bytes b;
    b.u32(bsp_tag(tc.tag[0], tc.tag[1], tc.tag[2], tc.tag[3]));
    plane(b);
    // The positive child is stored first. The leaf ids 1 and 2 would reveal the two being swapped.
    if (tc.pos) b.u32(tag("LEAF")).u32(1);
    if (tc.neg) b.u32(tag("LEAF")).u32(2);
    std::uint64_t consumed = 0;
    auto got = read(b, BspTreeKind::PlanesOnly, &consumed);
    ASSERT_TRUE(got);
    EXPECT_EQ(consumed, b.size());
    const auto& node = std::get<InternalNode>(got->value);
    EXPECT_EQ(node.node_type, (std::array<char, 4>{tc.tag[0], tc.tag[1], tc.tag[2], tc.tag[3]}));
    EXPECT_EQ(bool(node.pos_child), tc.pos);
    EXPECT_EQ(bool(node.neg_child), tc.neg);
    if (tc.pos) {
      EXPECT_EQ(std::get<BspLeaf>(node.pos_child->value).leaf_id, 1u);
    }
    if (tc.neg) {
      EXPECT_EQ(std::get<BspLeaf>(node.neg_child->value).leaf_id, 2u);
    }
    EXPECT_FALSE(node.sphere);
    EXPECT_EQ(encode(*got, BspTreeKind::PlanesOnly), b.get());
  }
}

// A tree with every node variant, for each kind.
BspNode mixed_tree() {
  BspPortal portal;
  portal.plane = {{0, 1, 0}, 3};
  // The leaves carry the physics fields and the nodes the drawing fields, so each kind finds its
  // data here and the rest has to be left out when encoding.
  portal.pos_child = Box(BspNode{BspLeaf{4, 1, Sphere{{1, 1, 1}, 1}, {8, 9}}});
  portal.neg_child = Box(BspNode{BspLeaf{5, 0, Sphere{}, {}}});
  portal.sphere = Sphere{{0, 0, 0}, 10};
  portal.poly_ids = {8, 9, 10};
  portal.portals = {{0, 8}, {1, 9}};
  InternalNode root;
  root.node_type = {'B', 'P', 'n', 'N'};
  root.plane = {{1, 0, 0}, -1};
  root.pos_child = Box(BspNode{portal});
  root.neg_child = Box(BspNode{BspLeaf{6, 2, Sphere{{2, 2, 2}, 2}, {1}}});
  root.sphere = Sphere{{0, 0, 0}, 20};
  root.poly_ids = {1, 2};
  return BspNode{root};
}

// What a tree of `kind` keeps of mixed_tree(): the fields the kind does not carry stay empty.
BspNode as_read(BspTreeKind kind) {
  BspNode tree = mixed_tree();
  auto& root = std::get<InternalNode>(tree.value);
  auto& portal = std::get<BspPortal>(root.pos_child->value);
  const auto strip_leaf = [kind](Box<BspNode>& leaf) {
    // A leaf outside a physics tree keeps its id alone.
    if (kind != BspTreeKind::Physics)
      std::get<BspLeaf>(leaf->value) = {std::get<BspLeaf>(leaf->value).leaf_id, 0, {}, {}};
  };
  strip_leaf(portal.pos_child);
  strip_leaf(portal.neg_child);
  strip_leaf(root.neg_child);
  // Portals keep their sphere and both lists in drawing trees only. An internal node loses its
  // polygon ids here too, but its sphere is also stored in physics trees and is dropped only for
  // planes-only ones.
  if (kind != BspTreeKind::Drawing) {
    portal.sphere.reset();
    portal.poly_ids.clear();
    portal.portals.clear();
    root.poly_ids.clear();
  }
  if (kind == BspTreeKind::PlanesOnly) root.sphere.reset();
  return tree;
}

TEST(BspNode, RoundTripsEveryVariantInEveryKind) {
  for (auto kind : {BspTreeKind::Drawing, BspTreeKind::Physics, BspTreeKind::PlanesOnly}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const auto data = encode(mixed_tree(), kind);
    std::uint64_t consumed = 0;
    auto got = read(data, kind, &consumed);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(consumed, data.size());
    // The input cannot be compared directly, because fields the kind does not store are absent
    // after reading.
    EXPECT_EQ(*got, as_read(kind));
    EXPECT_EQ(encode(*got, kind), data);
  }
}

TEST(BspNode, TruncatedTreeFailsWithTheFramesOfTheFailingValue) {
  const auto data = encode(mixed_tree(), BspTreeKind::Drawing);
  // root tag and plane, portal tag and plane, then the portal's first leaf.
  const std::size_t portal = 20;
  const std::size_t first_leaf = portal + 20;
  const std::size_t portal_tail = first_leaf + 16;
  struct Case {
    std::size_t cut;
    ErrorView want;
  };
  // Planes, spheres and portal entries name their failing field, while nodes and leaves add no
  // frame, however deep the failure lies. At portal + 10 the cut falls in the second float of the
  // normal, which gives y within normal.
  const Case cases[] = {
      {2, {kEof, {}}},
      {portal + 4 + 6, {kEof, {frame("y", "Vector3"), frame("normal", "Plane")}}},  // the grandchild's plane
      {portal + 4 + 12, {kEof, {frame("d", "Plane")}}},
      {first_leaf + 6, {kEof, {}}},
      {portal_tail + 12, {kEof, {frame("radius", "Sphere")}}},
      {portal_tail + 16 + 2, {kEof, {}}},  // poly count
      {portal_tail + 24 + 6 + 1, {kEof, {frame("portal_index", "PortalPoly")}}},
      {portal_tail + 24 + 6 + 2, {kEof, {frame("poly_id", "PortalPoly")}}},
      {data.size() - 1, {kEof, {}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.cut);
    auto got = read(test::prefix(data, tc.cut), BspTreeKind::Drawing);
    ASSERT_FALSE(got);
    EXPECT_EQ(test::view(got.error()), tc.want);
  }
}

TEST(BspPortal, ReadsFromJustAfterItsTag) {
  const auto data = encode(mixed_tree(), BspTreeKind::Drawing);
  // The tree is kept in a variable because the expected portal below is a reference into it.
  const BspNode tree = as_read(BspTreeKind::Drawing);
  const auto& want = std::get<BspPortal>(std::get<InternalNode>(tree.value).pos_child->value);
  Cursor c(data);
  // The root's 20 bytes and the portal's own four-byte tag come before this point; BspPortal::read
  // expects the tag to be consumed already.
  c.set_pos(24);
  auto got = BspPortal::read(c, BspTreeKind::Drawing);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, want);
}

// `levels` nodes, each the only (positive) child of the one before; the last is a leaf.
std::vector<std::uint8_t> chain(std::size_t levels) {
  Bytes node;
  node.u32(tag("BPnn"));
  plane(node);
  std::vector<std::uint8_t> out;
  out.reserve(levels * 20 + 8);
  // The leaf counts as a level, so there are levels - 1 inner nodes of 20 bytes; levels must be at
  // least 1. Three levels make 20 + 20 + 8 = 48 bytes.
  for (std::size_t i = 1; i < levels; ++i) out.insert(out.end(), node.get().begin(), node.get().end());
  const auto leaf = Bytes().u32(tag("LEAF")).u32(1).get();
  out.insert(out.end(), leaf.begin(), leaf.end());
  return out;
}

TEST(BspNode, NestingIsBoundedSoDeepInputCannotExhaustTheStack) {
  const std::string too_deep = "BSP tree nested deeper than " + std::to_string(kMaxBspDepth) + " levels";

  // Exactly the limit must still work, since the bound is inclusive.
  auto deepest = read(chain(kMaxBspDepth), BspTreeKind::PlanesOnly);
  ASSERT_TRUE(deepest) << deepest.error().to_string();
  BspNode copy = *deepest;  // copies, compares and drops at full depth
  EXPECT_EQ(copy, *deepest);
  EXPECT_EQ(encode(copy, BspTreeKind::PlanesOnly), chain(kMaxBspDepth));

  // One level too many and a million levels must fail alike. The longer chain is about 20 MB and
  // would mean a million nested calls for a recursive reader without a bound.
  for (std::size_t levels : {kMaxBspDepth + 1, std::size_t{1'000'000}}) {
    SCOPED_TRACE(levels);
    auto got = read(chain(levels), BspTreeKind::PlanesOnly);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), BinError::Kind::Custom);
    EXPECT_EQ(test::view(got.error()), (ErrorView{too_deep, {}}));
    // The failure lies at the start of the first node beyond the limit, after kMaxBspDepth nodes
    // of 20 bytes, whatever the length of the chain.
    EXPECT_EQ(got.error().pos(), kMaxBspDepth * 20);
  }
}

}  // namespace
}  // namespace marrowvale
