/*
 * Checks that GfxObj and its nested types decode what the encoder writes, and that hand-made bytes
 * decode as laid out. The builders make polygons, BSP trees and a full record, encode turns them
 * into bytes, and unpack or a type's own read turns bytes back for comparison. The hand-made cases
 * pin the layout itself, because in a round trip equal mistakes on both sides cancel out. The
 * failure offsets are counted from the exact contents of sample_gfx, so a change to that sample
 * can move them.
 */
#include "marrowvale/dat/gfx_obj.hpp"

#include <gtest/gtest.h>

#include "marrowvale/datwriter/encode.hpp"
#include "dat/records/support.hpp"

namespace marrowvale {
namespace {

using test::Bytes;
using test::ErrorView;
using test::frame;
using test::kEof;

// Fills the uv lists by the rule the format uses: 0x04 drops list a, and list b needs 0x08 clear
// together with side_mode 2. With flags 0x00 and side_mode 1, list a is filled and list b stays
// empty. A list that disagrees with the flags could not survive a round trip.
Polygon triangle(std::uint8_t poly_flags, std::int32_t side_mode) {
  Polygon p;
  p.poly_flags = poly_flags;
  p.side_mode = side_mode;
  p.index_a = 0x0102;
  p.index_b = 0x0304;
  p.vertex_ids = {0, 1, 2};
  if ((poly_flags & 0x04) == 0) p.uv_indices_a = {0, 1, 0};
  if ((poly_flags & 0x08) == 0 && side_mode == 2) p.uv_indices_b = {1, 0, 1};
  return p;
}

BspNode physics_tree() {
  InternalNode root;
  // The capital P and N in the tag announce both children, so both have to be set below.
  root.node_type = {'B', 'P', 'I', 'N'};
  root.plane = {{0, 0, 1}, -2.0f};
  root.pos_child = Box(BspNode{BspLeaf{1, 1, Sphere{{0, 0, 1}, 1}, {0, 1}}});
  // A physics leaf stores its sphere even when it is all defaults, so the expected value holds
  // Sphere{} and not an empty optional.
  root.neg_child = Box(BspNode{BspLeaf{2, 0, Sphere{}, {}}});
  root.sphere = Sphere{{0, 0, 0}, 5};
  return BspNode{root};
}

BspNode drawing_tree() {
  InternalNode root;
  // The small p means there is no positive child, so only neg_child is filled.
  root.node_type = {'B', 'p', 'I', 'N'};
  root.plane = {{1, 0, 0}, 0.5f};
  // A drawing leaf is just a tag and an id, which is why its sphere stays empty here.
  root.neg_child = Box(BspNode{BspLeaf{3, 0, std::nullopt, {}}});
  root.sphere = Sphere{{1, 1, 1}, 2};
  root.poly_ids = {0, 1, 2};
  return BspNode{root};
}

// Every optional part present: both polygon sets with their trees, and the trailing id.
GfxObj sample_gfx() {
  GfxObj v;
  v.id = 0x01000042;
  // The flags are set by hand and have to agree with the parts filled below; 0x4 announces
  // nothing.
  v.flags = 0x1 | 0x2 | 0x4 | 0x8;
  v.leading_ids = {0x08000001, 0x08000002};
  v.vertex_array.vertex_type = 1;
  v.vertex_array.vertex_count = 3;
  // The three vertices carry one, two and no uvs, and vertex_count has to equal their number.
  v.vertex_array.vertices = {{0, {{0, 0, 0}, {0, 0, 1}, {{0, 0}}}},
                             {1, {{1, 0, 0}, {0, 0, 1}, {{1, 0}, {0.5f, 0.5f}}}},
                             {2, {{0, 1, 2}, {0, 0, 1}, {}}}};
  v.physics_polygons = {{0, triangle(0x00, 1)}, {1, triangle(0x04, 2)}};
  v.physics_bsp = physics_tree();
  v.middle_vector = {0.5f, 0.5f, 1.0f};
  // The jump from key 1 to key 7 shows that keys are stored and not derived from the position.
  v.drawing_polygons = {{0, triangle(0x00, 2)}, {1, triangle(0x08, 2)}, {7, triangle(0x0C, 2)}};
  v.drawing_bsp = drawing_tree();
  v.trailing_id = 0x01000043;
  return v;
}

BinResult<GfxObj> unpack(std::span<const std::uint8_t> data) {
  Cursor c(data);
  return GfxObj::unpack(c);
}

TEST(GfxObj, RoundTripsEveryPart) {
  const auto want = sample_gfx();
  // The encoded bytes are a temporary that is gone after this statement, so the record must own
  // everything compared below.
  auto got = unpack(encode(want));
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, want);
}

// id, flags, an empty smart vector, an empty vertex array, the middle vector.
Bytes bare_gfx(std::uint32_t flags) {
  return Bytes().u32(0x01000001).u32(flags).u8(0).u32(1).u32(0).f32(1).f32(2).f32(3);
}

TEST(GfxObj, FlagBitsDecideTheOptionalParts) {
  // All three values leave 0x1, 0x2 and 0x8 clear; 0xFFFFFFF4 sets every other bit, so an unknown
  // bit that made the reader expect more data would show up as a failure.
  for (std::uint32_t flags : {0x0u, 0x4u, 0xFFFFFFF4u}) {
    SCOPED_TRACE(flags);
    Bytes b = bare_gfx(flags);
    ASSERT_EQ(b.size(), 4u + 4 + 1 + 8 + 12);
    auto got = unpack(b);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_TRUE(got->physics_polygons.empty() && got->drawing_polygons.empty());
    EXPECT_FALSE(got->physics_bsp || got->drawing_bsp || got->trailing_id);
    EXPECT_EQ(got->middle_vector, (Vector3{1, 2, 3}));
  }
  // An id of zero is still a present id. The last check drops its four bytes while keeping the
  // flag, which has to fail.
  auto with_id = unpack(bare_gfx(0x8).u32(0));
  ASSERT_TRUE(with_id);
  EXPECT_EQ(with_id->trailing_id, std::optional<std::uint32_t>(0));
  EXPECT_FALSE(unpack(bare_gfx(0x8)));
}

TEST(CVertexArray, OtherVertexTypesCarryOnlyTheirCount) {
  // Vertex type 2 claims five vertices, yet reading stops after the two words at offset 8, before
  // the marker.
  const auto data = Bytes().u32(2).u32(5).u32(0xCAFEF00D).get();
  Cursor c(data);
  auto got = CVertexArray::read(c);
  ASSERT_TRUE(got);
  EXPECT_EQ(c.pos(), 8u);
  EXPECT_TRUE(got->vertices.empty());
  EXPECT_EQ(encode(*got), test::prefix(data, 8));
}

// The fixed fields take 10 bytes and three vertex ids 6 more, which gives 16; each uv list adds
// one byte per vertex. Flags 0x00 with side_mode 2 thus give 16 + 3 + 3 = 22, and with side_mode 1
// they give 19.
TEST(Polygon, ListsPresentByFlagsAndSideMode) {
  const struct {
    std::uint8_t poly_flags;
    std::int32_t side_mode;
    std::size_t size;
  } cases[] = {{0x00, 2, 22}, {0x00, 1, 19}, {0x04, 2, 19}, {0x08, 2, 19}, {0x0C, 2, 16}, {0x00, 0, 19}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << int(tc.poly_flags) << " side " << tc.side_mode);
    const auto want = triangle(tc.poly_flags, tc.side_mode);
    const auto data = encode(want);
    ASSERT_EQ(data.size(), tc.size);
    Cursor c(data);
    auto got = Polygon::read(c);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
    EXPECT_EQ(c.pos(), tc.size);
  }
  // Without vertices there are no uv lists whatever the flags say.
  const auto empty = Bytes().u8(0).u8(0).i32(2).u16(0).u16(0).get();
  Cursor c(empty);
  ASSERT_TRUE(Polygon::read(c));
  EXPECT_EQ(c.pos(), 10u);
}

TEST(SWVertex, IsTwentySixBytesPlusItsUvs) {
  for (std::size_t uvs : {0u, 1u, 3u}) {
    SWVertex want{{1, 2, 3}, {0, 0, 1}, std::vector<Vec2Duv>(uvs, Vec2Duv{0.25f, 0.75f})};
    const auto data = encode(want);
    // The fixed 26 bytes are a two-byte uv count and two vectors of 12 bytes; three uvs make 26 +
    // 24 = 50.
    ASSERT_EQ(data.size(), 26 + 8 * uvs);
    Cursor c(data);
    EXPECT_EQ(*Wire<SWVertex>::read(c), want);
  }
}

TEST(GfxObj, PackedPolygonCountUsesTheTwoByteForm) {
  GfxObj v;
  v.flags = 0x1;
  // 258 is 0x0102, so the count is written as 0x80 | 0x01 followed by 0x02. Flags 0x0C keep the uv
  // lists out of these polygons.
  for (std::uint16_t i = 0; i < 258; ++i) v.physics_polygons[i] = triangle(0x0C, 0);
  v.physics_bsp = BspNode{BspLeaf{0, 0, Sphere{}, {}}};
  const auto data = encode(v);
  // id, flags, an empty smart vector, the vertex array; then the count.
  EXPECT_EQ(data[17], 0x81);
  EXPECT_EQ(data[18], 0x02);
  auto got = unpack(data);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->physics_polygons.size(), 258u);
  EXPECT_EQ(*got, v);
}

TEST(GfxObj, FailuresCarryFramesOnlyInsideFieldByFieldValues) {
  const auto data = encode(sample_gfx());
  // Id, flags, the one-byte count of leading ids, the two ids, then vertex type and count: 25
  // bytes. From there a vertex is a two-byte id, a two-byte uv count, the origin, the normal and
  // the uvs.
  const std::size_t vertices = 4 + 4 + 1 + 8 + 8;  // the first vertex id
  struct Case {
    std::size_t cut;
    ErrorView want;
  };
  const Case cases[] = {
      {6, {kEof, {}}},       // flags
      {10, {kEof, {}}},      // leading ids
      {vertices + 1, {kEof, {}}},  // vertex id
      {vertices + 2 + 1, {kEof, {frame("num_uvs", "SWVertex")}}},
      {vertices + 2 + 2 + 4, {kEof, {frame("y", "Vector3"), frame("origin", "SWVertex")}}},
      {vertices + 2 + 14 + 8, {kEof, {frame("z", "Vector3"), frame("normal", "SWVertex")}}},
      {vertices + 2 + 26 + 4, {kEof, {frame("v", "Vec2Duv"), frame("uvs", "SWVertex")}}},
      {vertices + 2 + 34 + 1, {kEof, {}}},  // the second vertex id
      {data.size() - 2, {kEof, {}}},        // trailing id
  };
  // Frames run from the innermost field outwards. Fields read directly by the record or the vertex
  // array add none, so those cuts expect an empty list.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.cut);
    auto got = unpack(test::prefix(data, tc.cut));
    ASSERT_FALSE(got);
    EXPECT_EQ(test::view(got.error()), tc.want);
  }
}

TEST(GfxObj, EveryTruncationFailsCleanly) {
  const auto data = encode(sample_gfx());
  // The loop stops one byte short of the full size, so each byte of the record is shown to be
  // needed. Only the message is compared, because the frames differ from cut to cut.
  for (std::size_t cut = 0; cut < data.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto got = unpack(test::prefix(data, cut));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), kEof);
  }
}

TEST(GfxObj, HugeCountsFailAtTheEndOfData) {
  // Each count claims far more than the 32 zero bytes behind it can hold. In the vertices case
  // those bytes make one vertex of 28 bytes, and the data ends inside the second.
  const std::vector<std::uint8_t> cases[] = {
      Bytes().u32(1).u32(0).u8(0xFF).u8(0xFF).u16(0xFFFF).zeros(32).get(),  // leading ids
      Bytes().u32(1).u32(0).u8(0).u32(1).u32(0xFFFFFFFF).zeros(32).get(),   // vertices
      Bytes().u32(1).u32(1).u8(0).u32(0).u32(0).u8(0xFF).u8(0xFF).u16(0xFFFF).zeros(32).get(),  // polygons
  };
  for (const auto& data : cases) {
    auto got = unpack(data);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), kEof);
  }
}

}  // namespace
}  // namespace marrowvale
