/*
 * Checks the wire layout of scene records by encoding values, reading them back, and cutting the
 * bytes short at chosen offsets. A scene is an 8-byte head, id and template count, followed by
 * 76-byte templates. `tree` supplies the templates and `unpack` starts a fresh cursor at byte 0,
 * so a test steers success or failure purely through the bytes it passes in.
 */
#include "marrowvale/dat/scene.hpp"

#include <gtest/gtest.h>

#include "marrowvale/datwriter/encode.hpp"
#include "dat/records/support.hpp"

namespace marrowvale {
namespace {

using test::Bytes;
using test::ErrorView;
using test::frame;
using test::kEof;

ObjectDesc tree(std::uint32_t obj_id) {
  ObjectDesc v;
  v.obj_id = obj_id;
  v.frame = {{12.0f, 6.0f, 0.5f}, {1, 0, 0, 0}};
  v.frequency = 0.25f;
  v.displace_x = 4.0f;
  v.displace_y = -1.0f;
  v.min_scale = 0.8f;
  v.max_scale = 1.2f;
  v.max_rotation = 360.0f;
  v.min_slope = 0.0f;
  v.max_slope = 0.6f;
  v.word_a = {1, 2, 3, 4};
  v.word_b = {5, 6, 7, 8};
  v.external_id = 0;
  return v;
}

BinResult<Scene> unpack(std::span<const std::uint8_t> data) {
  Cursor c(data);
  return Scene::unpack(c);
}

TEST(Scene, RoundTripsItsTemplatesInOrder) {
  Scene want;
  want.id = 0x12000042;
  want.objects = {tree(0x01000001), tree(0x02000002), tree(0x01000003)};
  want.objects[2].external_id = 5;  // read as any other; the engine is the one to skip it
  const auto data = encode(want);
  ASSERT_EQ(data.size(), 8u + 3 * 76);
  auto got = unpack(test::concat(data, Bytes().u32(0xFFFFFFFF).get()));  // trailing bytes ignored
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, want);
}

// obj_id takes bytes 0 to 3 and the frame 4 to 31, so the eight floats start at 32 and max_slope,
// the eighth, stands at 32 + 7 * 4 = 60. Reading on from there reaches 64, where the bytes 1, 2,
// 3, 4 make 0x04030201.
TEST(ObjectDesc, FieldsStandAtTheirOffsets) {
  const auto data = encode(tree(0x01000001));
  ASSERT_EQ(data.size(), 76u);
  Cursor c(data);
  c.set_pos(32);
  EXPECT_EQ(*c.read<float>(), 0.25f);  // frequency
  c.set_pos(60);
  EXPECT_EQ(*c.read<float>(), 0.6f);  // max_slope
  EXPECT_EQ(*c.read<std::uint32_t>(), 0x04030201u);  // word_a
}

TEST(Scene, EmptySceneIsEightBytes) {
  auto got = unpack(Bytes().u32(0x12000001).u32(0).get());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, 0x12000001u);
  EXPECT_TRUE(got->objects.empty());
}

// Only the frame of a template carries context frames; everything else fails bare.
TEST(Scene, FailuresInsideATemplate) {
  Scene two;
  two.objects = {tree(1), tree(2)};
  const auto data = encode(two);
  struct Case {
    std::size_t size;
    ErrorView want;
  };
  // The second template starts at 8 + 76 = 84. A cut 20 bytes into it is past obj_id (4), origin
  // (12) and w (4), so x of the quaternion is the first field without bytes.
  const Case cases[] = {
      {2, {kEof, {}}},
      {6, {kEof, {}}},
      {8 + 76 + 2, {kEof, {}}},                                                            // obj_id
      {8 + 76 + 20, {kEof, {frame("x", "Quaternion"), frame("orientation", "Frame")}}},  // frame
      {8 + 76 + 4, {kEof, {frame("x", "Vector3"), frame("origin", "Frame")}}},
      {8 + 76 + 40, {kEof, {}}},  // eleven fields
      {8 + 76 + 75, {kEof, {}}},  // external_id
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.size);
    auto got = unpack(test::prefix(data, tc.size));
    ASSERT_FALSE(got);
    EXPECT_EQ(test::view(got.error()), tc.want);
  }
}

TEST(Scene, HugeCountFailsAtTheEndOfData) {
  // The one template present is read, then the next obj_id finds no data.
  auto got = unpack(test::concat(Bytes().u32(1).u32(0xFFFFFFFF).get(), encode(tree(1))));
  ASSERT_FALSE(got);
  EXPECT_EQ(test::view(got.error()), (ErrorView{kEof, {}}));
}

}  // namespace
}  // namespace marrowvale
