/*
 * Checks how setup records and their animation hooks are laid out, using both encoded objects and
 * byte streams built by hand. The encoder proves round trips, while the hand-built streams reach
 * what it would not produce from a value, such as a negative count or a repeated key. `setup_head`
 * and `setup_tail` bracket the part of a record a test cares about; the test must write the fields
 * between them in wire order. Cut and position checks then tie each failure to a byte offset.
 */
#include "marrowvale/dat/setup_model.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "marrowvale/datwriter/encode.hpp"
#include "dat/records/support.hpp"

namespace marrowvale {
namespace {

using test::Bytes;
using test::ErrorView;
using test::frame;
using test::kEof;

// Origin coordinates depend on x, so frames built from different values stay distinguishable after
// a round trip; the orientation is the identity, w first.
Frame frame_at(float x) { return {{x, x + 1, x + 2}, {1, 0, 0, 0}}; }

AnimationHook hook(std::uint32_t type, std::vector<std::uint8_t> payload) {
  return {type, 0xA0A0A0A0, std::move(payload)};
}

// Every optional part present: both per-part arrays, every map with entries, hooks of both type-5
// forms, and trailing ids both absent and present.
SetupModel sample_setup() {
  SetupModel v;
  v.id = 0x02000001;
  // Bits 0 and 1 announce part_words and part_vectors, so both arrays need one entry per part. Bit
  // 3 selects neither array and must merely survive the round trip.
  v.flags = 0x3 | 0x8;
  v.parts = {0x01000010, 0x01000011};
  v.part_words = {7, 8};
  v.part_vectors = {{1, 1, 1}, {2, 2, 2}};
  v.locations_a = {{1, {0, frame_at(1)}}, {5, {1, frame_at(5)}}};
  v.locations_b = {{9, {1, frame_at(9)}}};
  PlacementType resting;
  // One frame per part: a placement stores no frame count, so a different number here would shift
  // everything read after it.
  resting.frames = {frame_at(10), frame_at(20)};
  // The first type-5 payload is a byte, the u16 0x0001 and one alignment byte, 4 in all. In the
  // second the u16 is 0x8001, negative when signed, so another u16 follows and three alignment
  // bytes bring it to 1 + 2 + 2 + 3 = 8.
  resting.hooks = {hook(0, {}), hook(5, {1, 0x01, 0x00, 0}), hook(5, {2, 0x01, 0x80, 0x34, 0x12, 0, 0, 0}),
                   hook(26, std::vector<std::uint8_t>(40, 0x26)), hook(3, std::vector<std::uint8_t>(28, 3))};
  v.placements = {{0, resting}, {0x65, {{frame_at(30), frame_at(40)}, {}}}};
  v.cyl_spheres = {{{1, 2, 3}, 0.5f, 2.0f}};
  v.spheres = {{{0, 0, 1}, 1.5f}, {{0, 0, 2}, 0.5f}};
  v.scalars = {0x3F800000, 1, 2, 0xFFFFFFFF};
  v.sphere_a = {{1, 1, 1}, 3.0f};
  v.sphere_b = {{2, 2, 2}, 4.0f};
  v.lights = {{3, {frame_at(50), 0xFFAA8800, 1.0f, 10.0f, 0.5f}}};
  // An absent id is written as 0, so a present id of 0 could not round trip.
  v.trailing_ids = {std::nullopt, 0x01000000u, std::nullopt, 0x03000001u, 0x04000002u};
  return v;
}

BinResult<SetupModel> unpack(std::span<const std::uint8_t> data) {
  Cursor c(data);
  return SetupModel::unpack(c);
}

// The record from `id` through the placement count, for hand-made fixtures.
Bytes setup_head(std::uint32_t flags, std::vector<std::uint32_t> parts) {
  // Writes id, flags, part count and part ids, 12 + 4 * N bytes. The caller appends the per-part
  // arrays, both location counts and the placement count.
  Bytes b;
  b.u32(0x02000001).u32(flags).u32(static_cast<std::uint32_t>(parts.size()));
  for (auto p : parts) b.u32(p);
  return b;
}

// Everything after the placements, all empty.
Bytes& setup_tail(Bytes& b) { return b.u32(0).u32(0).zeros(16 + 16 + 16).u32(0).zeros(20); }

TEST(SetupModel, RoundTripsEveryPart) {
  const auto want = sample_setup();
  auto got = unpack(encode(want));
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, want);
}

TEST(SetupModel, FlagBitsDecideThePerPartArrays) {
  // Words cost 4 bytes per part and vectors 12, so two parts with flags 0x3 take 8 + 24 = 32
  // bytes. Flag 0x4 adds nothing, and with no parts the arrays are empty whatever the flags say.
  const struct {
    std::uint32_t flags;
    std::vector<std::uint32_t> parts;
    std::size_t per_part_bytes;
  } cases[] = {
      {0x3, {1, 2}, 2 * 4 + 2 * 12}, {0x1, {1, 2}, 2 * 4}, {0x2, {1, 2}, 2 * 12}, {0x4, {1, 2}, 0}, {0x3, {}, 0}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.flags);
    Bytes b = setup_head(tc.flags, tc.parts);
    // After the arrays come two empty location maps, then a placement count of 1 and its key.
    b.zeros(tc.per_part_bytes).u32(0).u32(0).u32(1).u32(0x77);  // one placement keyed 0x77
    // The reader knows how many frames to expect only from the part count.
    for (std::size_t i = 0; i < tc.parts.size(); ++i) b.raw(encode(frame_at(1)));
    b.u32(0);  // no hooks
    setup_tail(b);
    auto got = unpack(b);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->parts, tc.parts);
    EXPECT_EQ(got->part_words.size(), (tc.flags & 1) ? tc.parts.size() : 0);
    EXPECT_EQ(got->part_vectors.size(), (tc.flags & 2) ? tc.parts.size() : 0);
    ASSERT_EQ(got->placements.count(0x77), 1u);
    EXPECT_EQ(got->placements.at(0x77).frames.size(), tc.parts.size());
    // Encoding again must give the same bytes, which also shows that flag 0x4 is kept though it
    // selects no array.
    EXPECT_EQ(encode(*got), b.get());
  }
}

TEST(SetupModel, NegativePlacementCountIsRejectedRightAfterTheCount) {
  Bytes b = setup_head(0, {1});
  b.u32(0).u32(0);
  // The head is 16 bytes and the two location counts 8, so the placement count ends at 28.
  const std::size_t after_count = b.size() + 4;
  // The zeros leave plenty to read, so the failure cannot be mistaken for running out of data.
  b.i32(-1).zeros(200);
  auto got = unpack(b);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), BinError::Kind::Custom);
  EXPECT_EQ(test::view(got.error()), (ErrorView{"SetupModel 0x02000001 declared negative placement count -1", {}}));
  EXPECT_EQ(got.error().pos(), after_count);
}

TEST(SetupModel, ZeroPlacementsContinueWithTheCylSpheres) {
  Bytes b = setup_head(0, {1});
  // Three zero counts, for both location maps and the placements, then one cylinder: origin 1, 2,
  // 3, radius 4, height 5.
  b.u32(0).u32(0).u32(0).u32(1).f32(1).f32(2).f32(3).f32(4).f32(5);
  b.u32(0).zeros(48).u32(0).zeros(20);
  auto got = unpack(b);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_TRUE(got->placements.empty());
  EXPECT_EQ(got->cyl_spheres, (std::vector<CylSphere>{{{1, 2, 3}, 4, 5}}));
}

TEST(AnimationHook, PayloadLengthFollowsTheHookType) {
  // `occupies` includes the 8 bytes of type and aux word, `payload` does not. Type 5 is rounded up
  // to a multiple of four: 8 + 1 + 2 = 11 becomes 12, and 8 + 1 + 2 + 2 = 13 becomes 16.
  const struct {
    std::uint32_t type;
    std::vector<std::uint8_t> payload_start;  // bytes that decide type 5's form
    std::size_t occupies;
    std::size_t payload;
  } cases[] = {
      {0, {}, 8, 0},          {4, {}, 8, 0},         {17, {}, 8, 0},          {1, {}, 12, 4},   {25, {}, 12, 4},
      {12, {}, 16, 8},        {23, {}, 16, 8},       {8, {}, 20, 12},         {24, {}, 20, 12}, {7, {}, 24, 16},
      {21, {}, 24, 16},       {3, {}, 36, 28},       {13, {}, 48, 40},        {26, {}, 48, 40},
      {5, {9, 0x01, 0x00}, 12, 4},  // a byte and a u16: 3 bytes, 1 of alignment
      {5, {9, 0x01, 0x80}, 16, 8},  // the u16 is negative: a second u16, 3 of alignment
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.type);
    Bytes b;
    b.u32(tc.type).u32(0xA0A0A0A0).raw(tc.payload_start);
    // Filler is nonzero, so the comparison with the encoded hook below also proves that alignment
    // bytes are kept in the payload as they were read.
    for (std::size_t i = b.size(); i < tc.occupies; ++i) b.u8(static_cast<std::uint8_t>(i));
    // Data beyond the hook lets a reader that takes too much succeed, and the position check then
    // catches it.
    b.u32(0xCAFEF00D);
    Cursor c(b);
    auto got = Wire<AnimationHook>::read(c);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(c.pos(), tc.occupies);
    EXPECT_EQ(got->payload.size(), tc.payload);
    EXPECT_EQ(encode(*got), test::prefix(b.get(), tc.occupies));
  }
}

TEST(AnimationHook, UnknownTypeIsRejectedAfterItsAuxWord) {
  Bytes b;
  // The hook starts at 4 to show that the reported position is absolute: 4 + type 4 + aux word 4 =
  // 12. Type 27 is 0x1B in the message.
  b.u32(0).u32(27).u32(0xA0A0A0A0).zeros(64);
  Cursor c(b);
  c.set_pos(4);
  auto got = Wire<AnimationHook>::read(c);
  ASSERT_FALSE(got);
  EXPECT_EQ(test::view(got.error()), (ErrorView{"Unsupported AnimationHook type: 0x0000001B", {}}));
  EXPECT_EQ(got.error().pos(), 12u);
}

TEST(AnimationHook, AlignmentCountsFromTheHookStart) {
  // The hook starts off a multiple of four; its alignment still makes its own length 12.
  Bytes b;
  // Eleven bytes from offset 1 end at 12, already a multiple of four in the stream. Counting from
  // the hook start still takes 0xEE as alignment and stops at 13, leaving 0x42 unread.
  b.u8(0xFF).u32(5).u32(0).u8(1).u16(0x0001).u8(0xEE).u8(0x42);
  Cursor c(b);
  c.set_pos(1);
  auto got = Wire<AnimationHook>::read(c);
  ASSERT_TRUE(got);
  EXPECT_EQ(c.pos(), 13u);
  EXPECT_EQ(got->payload, (std::vector<std::uint8_t>{1, 0x01, 0x00, 0xEE}));
}

TEST(SetupModel, TrailingIdOfZeroIsAbsent) {
  Bytes b = setup_head(0, {});
  b.u32(0).u32(0).u32(0);
  b.u32(0).u32(0).zeros(48).u32(0);
  // Position in the array matters: zeros leave gaps rather than moving later ids forward, and even
  // 1 counts as present.
  b.u32(0).u32(0x01000000).u32(0).u32(0).u32(1);
  auto got = unpack(b);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->trailing_ids,
            (std::array<std::optional<std::uint32_t>, 5>{std::nullopt, 0x01000000u, std::nullopt, std::nullopt, 1u}));
}

TEST(SetupModel, RepeatedLightKeyKeepsTheLaterEntry) {
  Bytes b = setup_head(0, {});
  b.u32(0).u32(0).u32(0);
  b.u32(0).u32(0).zeros(48);
  // Each entry is key 4, frame 28, color 4 and three more floats, 48 bytes. Both use key 4 and
  // differ in color, which tells which one was kept.
  b.u32(2).u32(4).raw(encode(frame_at(1))).u32(0x111).zeros(12);
  b.u32(4).raw(encode(frame_at(2))).u32(0x222).zeros(12);
  b.zeros(20);
  auto got = unpack(b);
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_EQ(got->lights.size(), 1u);
  EXPECT_EQ(got->lights.at(4).color, 0x222u);
}

TEST(SetupModel, FailuresCarryOnlyTheFramesOfStructuresReadFieldByField) {
  SetupModel v;
  v.parts = {1};
  v.locations_a = {{1, {0, frame_at(1)}}};
  v.cyl_spheres = {{{1, 2, 3}, 4, 5}};
  v.lights = {{3, {frame_at(50), 1, 2, 3, 4}}};
  const auto data = encode(v);
  const std::size_t loc_a = 16 + 4;       // after id, flags, N, one part id, count
  // One location entry is key 4, part_id 4 and frame 28, 36 bytes. The three counts that follow
  // bring this to 68, the first byte of the cylinder itself.
  const std::size_t cyl = loc_a + 36 + 4 + 4 + 4;  // after locations_b and the placement count
  // Unlike the other offsets, this one points at a count, the sphere count.
  const std::size_t spheres = cyl + 20;
  // Skips the sphere count, the scalars (16), sphere_a and sphere_b (32) and the light count,
  // arriving at the key of the first light.
  const std::size_t lights = spheres + 4 + 16 + 32 + 4;
  struct Case {
    std::size_t cut;
    ErrorView want;
  };
  // A cut on a field boundary blames the field that starts there, with no bytes left for it. Map
  // keys, and fields of the setup itself, add no frame, which is why sphere_a shows up only as the
  // center of a Sphere.
  const Case cases[] = {
      {loc_a + 2, {kEof, {}}},  // the key
      {loc_a + 4 + 2, {kEof, {frame("part_id", "LocationType")}}},
      {loc_a + 8 + 12,
       {kEof, {frame("w", "Quaternion"), frame("orientation", "Frame"), frame("frame", "LocationType")}}},
      {cyl + 12, {kEof, {frame("radius", "CylSphere")}}},
      {cyl + 16, {kEof, {frame("height", "CylSphere")}}},
      {cyl + 4, {kEof, {frame("y", "Vector3"), frame("origin", "CylSphere")}}},
      {spheres + 4 + 16, {kEof, {frame("x", "Vector3"), frame("center", "Sphere")}}},  // sphere_a
      {lights + 4 + 28, {kEof, {frame("color", "LightInfo")}}},
      {lights + 4 + 40, {kEof, {frame("cone_angle", "LightInfo")}}},
      {lights + 4 + 1,
       {kEof, {frame("x", "Vector3"), frame("origin", "Frame"), frame("viewer_space_location", "LightInfo")}}},
      {data.size() - 1, {kEof, {}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.cut);
    auto got = unpack(test::prefix(data, tc.cut));
    ASSERT_FALSE(got);
    EXPECT_EQ(test::view(got.error()), tc.want);
  }
}

TEST(SetupModel, HugeCountsFailAtTheEndOfData) {
  for (std::size_t at : {8u, 16u, 24u}) {  // part count, locations_a count, placement count (after one part)
    SCOPED_TRACE(at);
    SetupModel v;
    v.parts = {1};
    auto data = encode(v);
    // The placement count is signed, so 0xFFFFFFFF would be -1 and be rejected as negative before
    // any entry is read.
    const std::uint32_t huge = at == 24 ? 0x7FFFFFFF : 0xFFFFFFFF;
    std::memcpy(data.data() + at, &huge, 4);
    auto got = unpack(data);
    ASSERT_FALSE(got);
    // Only the kind is compared, because the field at which the data runs out depends on which
    // count was enlarged.
    EXPECT_EQ(got.error().kind(), BinError::Kind::Io);
  }
}

}  // namespace
}  // namespace marrowvale
