/*
 * Encodes values and reads them back, concentrating on inputs where the encoder has to complete or
 * adjust what it was given: mask bits without parts, parts without mask bits, a list that is too
 * short, and a tree node with no tag. The expected result is therefore often different from the
 * value that went in.
 */
#include "marrowvale/datwriter/encode.hpp"

#include <gtest/gtest.h>

#include "dat/records/support.hpp"

namespace marrowvale {
namespace {

// For types whose unpack takes a Cursor; LandblockInfo is called directly because its unpack
// accepts the bytes.
template <class T>
BinResult<T> unpack(const std::vector<std::uint8_t>& data) {
  Cursor c(data);
  return T::unpack(c);
}

// A mask bit set for a part the value lacks: the encoder writes the part's default so the
// payload still reads back.
TEST(Encode, MaskBitsWithoutTheirPartsStillReadBack) {
  Region region;
  // 0x213 is 0x200 + 0x10 + 0x2 + 0x1, four bits for the four parts expected below, none of which
  // is filled in.
  region.parts_mask = 0x213;
  auto r = unpack<Region>(encode(region));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->sky && r->sound && r->scene && r->misc);

  GfxObj gfx;
  gfx.flags = 0xB;
  auto g = unpack<GfxObj>(encode(gfx));
  ASSERT_TRUE(g) << g.error().to_string();
  EXPECT_TRUE(g->physics_bsp && g->drawing_bsp);
  EXPECT_EQ(g->trailing_id, std::optional<std::uint32_t>(0));

  LandblockInfo info;
  info.pack_mask = 1;
  auto i = LandblockInfo::unpack(encode(info));
  ASSERT_TRUE(i) << i.error().to_string();
  EXPECT_TRUE(i->restriction_tables);
}

// A present part sets its bit; other bits are kept as stored.
TEST(Encode, PresentPartsSetTheirBits) {
  Region region;
  // 0x100 has no part behind it here and must survive, while the scene adds 0x2, giving 0x102.
  region.parts_mask = 0x100;
  region.scene = SceneDesc{{SceneType{0, {0x12000001}}}};
  auto r = unpack<Region>(encode(region));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->parts_mask, 0x102u);
  // Whole-value comparison: the mask is the one field allowed to differ from the input.
  EXPECT_EQ(*r, [&] {
    Region want = region;
    want.parts_mask = 0x102;
    return want;
  }());

  SetupModel setup;
  setup.parts = {1, 2};
  setup.part_vectors = {{1, 2, 3}};  // one short: the second reads back as zero
  auto s = unpack<SetupModel>(encode(setup));
  ASSERT_TRUE(s) << s.error().to_string();
  // The test never sets flags, so this bit comes from the encoder.
  EXPECT_EQ(s->flags, 0x2u);
  EXPECT_EQ(s->part_vectors, (std::vector<Vector3>{{1, 2, 3}, {0, 0, 0}}));
}

TEST(Encode, TextOutsideAsciiReadsBackUnchanged) {
  Region region;
  region.name = "Ærnhóld — ☃";
  region.terrain.terrain_types = {{"Ünterwald", 0, {}}};
  auto r = unpack<Region>(encode(region));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->name, region.name);
  EXPECT_EQ(r->terrain.terrain_types.at(0).name, "Ünterwald");
}

TEST(Encode, InternalNodeWithoutATagGetsOneNamingItsChildren) {
  InternalNode node;
  node.neg_child = Box(BspNode{BspLeaf{7, 0, std::nullopt, {}}});
  // The tree kind is an argument to both calls, so the reader must be given the same one the
  // encoder used.
  const auto data = encode(BspNode{node}, BspTreeKind::PlanesOnly);
  Cursor c(data);
  auto got = BspNode::read(c, BspTreeKind::PlanesOnly);
  ASSERT_TRUE(got) << got.error().to_string();
  const auto& read = std::get<InternalNode>(got->value);
  // With only the negative child present, the generated tag is BpnN.
  EXPECT_EQ(read.node_type, (std::array<char, 4>{'B', 'p', 'n', 'N'}));
  EXPECT_FALSE(read.pos_child);
  ASSERT_TRUE(read.neg_child);
  EXPECT_EQ(std::get<BspLeaf>(read.neg_child->value).leaf_id, 7u);
}

}  // namespace
}  // namespace marrowvale
