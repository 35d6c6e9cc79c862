/*
 * Checks the two landblock records, CellLandblock with its fixed size and LandblockInfo with its
 * counted lists and optional table. Samples go through encode and unpack and are compared whole,
 * while hand-made bytes pin the layout, the padding and the meaning of the mask. The failure cases
 * cut an encoded sample at a known offset and compare the message and the chain of frames. Those
 * offsets are sums over the contents of sample_info, so a change to its lists has to be carried
 * into them.
 */
#include "marrowvale/dat/landblock.hpp"

#include <gtest/gtest.h>

#include "marrowvale/datwriter/encode.hpp"
#include "dat/records/support.hpp"

namespace marrowvale {
namespace {

using test::Bytes;
using test::ErrorView;
using test::frame;
using test::kEof;
using test::kShortBytes;

CellLandblock sample_terrain() {
  CellLandblock v;
  v.id = 0xA9B4FFFF;
  v.has_objects = 0x00010000;  // the whole word is kept, not just a flag
  // Each entry of a table differs from its neighbours, so a shifted or swapped element breaks the
  // comparison. Heights run from 255 down to 175 and stay within a byte.
  for (std::size_t i = 0; i < 81; ++i) {
    v.terrain[i] = static_cast<std::uint16_t>(0x1000 + i * 7);
    v.height[i] = static_cast<std::uint8_t>(255 - i);
  }
  return v;
}

// Every optional part present: objects, buildings with portals of odd and even stab counts, and a
// restriction table.
LandblockInfo sample_info() {
  LandblockInfo v;
  v.id = 0xA9B4FFFE;
  v.num_cells = 12;
  v.objects = {{0x02000123, {{1, 2, 3}, {1, 0, 0, 0}}}, {0x01000456, {{4, 5, 6}, {0, 1, 0, 0}}}};
  // Bit 0 announces the restriction table set below and has to match it; bit 1 announces nothing
  // and is there to show that the mask is kept whole.
  v.pack_mask = 0x0003;
  BuildInfo house;
  house.model_id = 0x01001234;
  house.frame = {{96.0f, 48.0f, 10.0f}, {0.7071f, 0, 0, 0.7071f}};
  house.num_leaves = 4;
  // The four portals hold zero, one, two and three stabs, so padded and unpadded lists follow one
  // another within one building.
  house.portals = {{1, 0x0100, 2, {}}, {2, 0x0101, 3, {7}}, {3, 0x0102, 4, {8, 9}}, {4, 0x0103, 5, {1, 2, 3}}};
  BuildInfo shed;
  shed.model_id = 0x01005678;
  v.buildings = {house, shed};
  v.restriction_tables = RestrictionTable{{{0xA9B40001, 7}, {0xA9B40002, 8}}};
  return v;
}

TEST(CellLandblock, RoundTripsThroughTheEncoder) {
  const auto want = sample_terrain();
  const auto data = encode(want);
  // Two words, 81 two-byte terrain values and 81 height bytes make 8 + 162 + 81 = 251; one padding
  // byte rounds this up to 252.
  ASSERT_EQ(data.size(), 252u);
  auto got = CellLandblock::unpack(data);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, want);
}

TEST(CellLandblock, PayloadLengthDecidesSuccessOrTheFailingField) {
  const auto full = encode(sample_terrain());
  struct Case {
    std::size_t size;
    ErrorView want;  // empty message: decodes
  };
  // Terrain ends at 170 and height at 251. A cut at 170 or 250 therefore fails in height, which
  // reports short bytes, while a cut at 169 fails in terrain with the end-of-data message.
  const Case cases[] = {
      {252, {}},
      {251, {}},  // the padding byte may be missing
      {260, {}},  // trailing bytes are ignored
      {250, {kShortBytes, {frame("height", "CellLandblock")}}},
      {170, {kShortBytes, {frame("height", "CellLandblock")}}},
      {169, {kEof, {frame("terrain", "CellLandblock")}}},
      {7, {kEof, {frame("has_objects", "CellLandblock")}}},
      {0, {kEof, {frame("id", "CellLandblock")}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.size);
    auto data = full;
    // Growing to 260 appends 0xEE bytes, and the decoded value must still equal the sample.
    data.resize(tc.size, 0xEE);
    auto got = CellLandblock::unpack(data);
    if (tc.want.message.empty()) {
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(*got, sample_terrain());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(test::view(got.error()), tc.want);
    }
  }
}

TEST(LandblockInfo, RoundTripsEveryPart) {
  const auto want = sample_info();
  auto got = LandblockInfo::unpack(encode(want));
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, want);
}

TEST(LandblockInfo, EmptyRecordIsSixteenBytes) {
  // Three words for the id, the cells and the object count, then two-byte fields for the building
  // count and the mask. An absent restriction table leaves no trace in the bytes.
  const auto data = Bytes().u32(0xA9B4FFFE).u32(0).u32(0).u16(0).u16(0).get();
  ASSERT_EQ(data.size(), 16u);
  LandblockInfo empty;
  empty.id = 0xA9B4FFFE;
  EXPECT_EQ(encode(empty), data);
  auto got = LandblockInfo::unpack(data);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_TRUE(got->objects.empty());
  EXPECT_TRUE(got->buildings.empty());
  EXPECT_FALSE(got->restriction_tables);
}

TEST(LandblockInfo, OnlyBitZeroOfThePackMaskAnnouncesTheRestrictionTable) {
  // Bytes follow that would read as a table with one pair.
  const auto tail = Bytes().u16(1).u16(0).u32(5).u32(6).get();
  // 0xFFFE sets all bits but bit 0, so the tail counts as ignored trailing bytes. The mask still
  // has to come back unchanged.
  auto without = LandblockInfo::unpack(test::concat(Bytes().zeros(12).u16(0).u16(0xFFFE).get(), tail));
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->restriction_tables);
  EXPECT_EQ(without->pack_mask, 0xFFFE);

  auto with = LandblockInfo::unpack(test::concat(Bytes().zeros(12).u16(0).u16(0x0001).get(), tail));
  ASSERT_TRUE(with);
  ASSERT_TRUE(with->restriction_tables);
  EXPECT_EQ(with->restriction_tables->tables, (std::map<std::uint32_t, std::uint32_t>{{5, 6}}));
}

TEST(LandblockInfo, RepeatedRestrictionKeyKeepsTheLastPair) {
  // The table declares two pairs, (5, 1) and (5, 2). They land in a map under one key, so a single
  // entry with value 2 remains.
  const auto data = Bytes().zeros(12).u16(0).u16(1).u16(2).u16(8).u32(5).u32(1).u32(5).u32(2).get();
  auto got = LandblockInfo::unpack(data);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->restriction_tables->tables, (std::map<std::uint32_t, std::uint32_t>{{5, 2}}));
}

// Four two-byte fields take 8 bytes and each stab 2 more. One stab gives 10, padded to 12; two
// give 12 without padding; three give 14, padded to 16.
TEST(PortalInternal, OddStabCountsArePaddedToFourBytes) {
  const struct {
    std::vector<std::uint16_t> stabs;
    std::size_t size;
  } cases[] = {{{}, 8}, {{1}, 12}, {{1, 2}, 12}, {{1, 2, 3}, 16}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.size);
    const PortalInternal want{0x0001, 0x0102, 0x0003, tc.stabs};
    // A marker after the portal shows where the next structure begins.
    const auto data = test::concat(encode(want), Bytes().u32(0xCAFEF00D).get());
    ASSERT_EQ(data.size(), tc.size + 4);
    Cursor c(data);
    auto got = Wire<PortalInternal>::read(c);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
    // Reading the marker proves that the padding was consumed too; if it were left behind, this
    // word would start two bytes early for odd counts.
    EXPECT_EQ(*c.read<std::uint32_t>(), 0xCAFEF00Du);
  }
}

TEST(LandblockInfo, PaddingOfTheLastPortalMayBeMissing) {
  LandblockInfo v;
  v.buildings.resize(1);
  v.buildings[0].portals = {{1, 2, 3, {4}}};
  const auto data = encode(v);
  // One stab fills half of its four-byte slot, and no restriction table follows, so the two bytes
  // dropped here are pure padding.
  auto got = LandblockInfo::unpack(test::prefix(data, data.size() - 2));
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, v);
}

// The full chain of frames from the failing field up to the record.
TEST(LandblockInfo, FailuresCarryEveryEnclosingField) {
  const auto data = encode(sample_info());
  // Offsets inside sample_info's payload.
  const std::size_t objects = 12;
  const std::size_t buildings = objects + 2 * 32 + 4;
  const std::size_t portals = buildings + 40;
  const std::size_t shed = portals + 8 + 12 + 12 + 16;
  const std::size_t tables = shed + 40;
  struct Case {
    std::size_t cut;
    ErrorView want;
  };
  // Frames are listed from the failing field outwards and end at LandblockInfo. An example is the
  // cut at buildings + 28: w, x and y of the orientation are complete, so z is the field that
  // fails.
  const Case cases[] = {
      {8, {kEof, {frame("num_objects", "LandblockInfo")}}},
      {objects + 4 + 10,
       {kEof,
        {frame("z", "Vector3"), frame("origin", "Frame"), frame("frame", "Stab"), frame("objects", "LandblockInfo")}}},
      {objects + 64 + 3, {kEof, {frame("pack_mask", "LandblockInfo")}}},
      {buildings + 4 + 12 + 12,
       {kEof,
        {frame("z", "Quaternion"), frame("orientation", "Frame"), frame("frame", "BuildInfo"),
         frame("buildings", "LandblockInfo")}}},
      {buildings + 36, {kEof, {frame("num_portals", "BuildInfo"), frame("buildings", "LandblockInfo")}}},
      {portals + 8 + 8 + 1,
       {kEof,
        {frame("stab_list", "PortalInternal"), frame("portals", "BuildInfo"), frame("buildings", "LandblockInfo")}}},
      {tables, {kEof, {frame("count", "RestrictionTable"), frame("restriction_tables", "LandblockInfo")}}},
      {tables + 2, {kEof, {frame("_bucket_size", "RestrictionTable"), frame("restriction_tables", "LandblockInfo")}}},
      {tables + 4 + 8 + 6, {kEof, {frame("tables", "RestrictionTable"), frame("restriction_tables", "LandblockInfo")}}},
  };
  // Guards the offsets above: the table is a four-byte head and two pairs of 8 bytes. If the
  // sample changes size, this stops the test before the cuts are misread.
  ASSERT_EQ(data.size(), tables + 4 + 16);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.cut);
    auto got = LandblockInfo::unpack(test::prefix(data, tc.cut));
    ASSERT_FALSE(got);
    EXPECT_EQ(test::view(got.error()), tc.want);
  }
}

TEST(LandblockInfo, HugeCountsFailAtTheEndOfDataWithoutReservingForThem) {
  // The 40 bytes hold one object of 32 bytes and part of a second. Reserving room for 0xFFFFFFFF
  // objects of at least that size would ask for about 128 GiB.
  const auto data = Bytes().u32(0).u32(0).u32(0xFFFFFFFF).zeros(40).get();
  auto got = LandblockInfo::unpack(data);
  ASSERT_FALSE(got);
  // The outermost frame comes last; the inner ones depend on where the second object breaks off
  // and are not compared.
  EXPECT_EQ(test::view(got.error()).frames.back(), frame("objects", "LandblockInfo"));
}

}  // namespace
}  // namespace marrowvale
