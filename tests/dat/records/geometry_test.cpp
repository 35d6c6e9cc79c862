/*
 * Checks the binary layout of the geometry types and how their reads fail. Successful reads
 * confirm field order, size and exact float bits. Truncated inputs confirm that the error lists
 * the nested fields from the innermost outwards, and that the cursor returns to where the
 * outermost read began.
 */
#include "marrowvale/dat/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "marrowvale/datwriter/encode.hpp"
#include "dat/records/support.hpp"

namespace marrowvale {
namespace {

using test::Bytes;
using test::ErrorView;
using test::frame;
using test::kEof;

TEST(Frame, ReadsTwentyEightBytesInWireOrder) {
  const Frame want{{1.0f, 2.0f, 3.0f}, {0.5f, -0.5f, 0.25f, -0.25f}};
  const auto data = encode(want);
  // Seven floats of four bytes each.
  ASSERT_EQ(data.size(), 28u);
  Cursor c(data);
  auto got = Wire<Frame>::read(c);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, want);
  EXPECT_EQ(c.pos(), 28u);
}

TEST(Frame, ShortReadFailsInsideOrientationAndRewindsToTheFrame) {
  const auto data = Bytes().zeros(3).raw(encode(Frame{})).get();  // the Frame starts at 3
  // The frame gets 27 of its 28 bytes: 12 for the origin, 12 for w, x and y, and 3 left for z.
  // Starting at 3 distinguishes a rewind to the frame's start from a reset to zero.
  Cursor c{std::span(data).first(3 + 27)};
  c.set_pos(3);
  auto got = Wire<Frame>::read(c);
  ASSERT_FALSE(got);
  EXPECT_EQ(test::view(got.error()),
            (ErrorView{kEof, {frame("z", "Quaternion"), frame("orientation", "Frame")}}));
  EXPECT_EQ(c.pos(), 3u);
}

TEST(Quaternion, ScalarPartComesFirst) {
  // Written by hand instead of through encode, so a matching mistake in the encoder and reader
  // could not hide a wrong order.
  const auto data = Bytes().f32(1.0f).f32(0.0f).f32(0.0f).f32(0.0f).get();
  Cursor c(data);
  EXPECT_EQ(*Wire<Quaternion>::read(c), (Quaternion{1.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(Plane, EndingInsideTheNormalStacksBothFrames) {
  // Seven bytes: x is complete and y is one byte short.
  const auto data = Bytes().f32(1.0f).zeros(3).get();
  Cursor c(data);
  auto got = Wire<Plane>::read(c);
  ASSERT_FALSE(got);
  EXPECT_EQ(test::view(got.error()), (ErrorView{kEof, {frame("y", "Vector3"), frame("normal", "Plane")}}));
  EXPECT_EQ(c.pos(), 0u);
}

TEST(Geometry, EmptyInputFailsOnTheFirstField) {
  const std::vector<std::uint8_t> empty;
  // Each call gets a fresh cursor. An unexpected success becomes an ErrorView whose text matches
  // none of the expectations, so it shows up as an ordinary mismatch.
  const auto fail = [&](auto read) {
    Cursor c(empty);
    auto r = read(c);
    return r ? ErrorView{"read succeeded", {}} : test::view(r.error());
  };
  EXPECT_EQ(fail(Wire<Vector3>::read), (ErrorView{kEof, {frame("x", "Vector3")}}));
  EXPECT_EQ(fail(Wire<Quaternion>::read), (ErrorView{kEof, {frame("w", "Quaternion")}}));
  EXPECT_EQ(fail(Wire<Plane>::read), (ErrorView{kEof, {frame("x", "Vector3"), frame("normal", "Plane")}}));
  EXPECT_EQ(fail(Wire<Sphere>::read), (ErrorView{kEof, {frame("x", "Vector3"), frame("center", "Sphere")}}));
  EXPECT_EQ(fail(Wire<Frame>::read), (ErrorView{kEof, {frame("x", "Vector3"), frame("origin", "Frame")}}));
}

TEST(Sphere, RadiusFailureNamesTheRadius) {
  // The center takes 12 bytes, leaving 2 of the 4 that the radius needs.
  const auto data = Bytes().zeros(14).get();
  Cursor c(data);
  auto got = Wire<Sphere>::read(c);
  ASSERT_FALSE(got);
  EXPECT_EQ(test::view(got.error()), (ErrorView{kEof, {frame("radius", "Sphere")}}));
}

TEST(Geometry, SpecialFloatsComeBackBitForBit) {
  // Negative zero, a NaN with a payload, and both infinities.
  const std::array<std::uint32_t, 4> patterns = {0x80000000u, 0x7FC00001u, 0x7F800000u, 0xFF800000u};
  Bytes b;
  for (auto p : patterns) b.u32(p);
  Cursor c(b);
  auto q = Wire<Quaternion>::read(c);
  ASSERT_TRUE(q);
  // Compared as integers because float equality would reject a NaN that came back intact and
  // accept positive zero in place of negative zero.
  const std::array<std::uint32_t, 4> got = {std::bit_cast<std::uint32_t>(q->w), std::bit_cast<std::uint32_t>(q->x),
                                            std::bit_cast<std::uint32_t>(q->y), std::bit_cast<std::uint32_t>(q->z)};
  EXPECT_EQ(got, patterns);
}

}  // namespace
}  // namespace marrowvale
