/*
 * Checks the little-endian Cursor and the Fields helper that reads structures from it, with
 * special care for what a failure leaves behind: message, position and enclosing field names. Two
 * small nested types get Wire specialisations, so that an error can travel from an inner reader
 * through an outer one. The remaining tests drive Cursor and Fields directly over short byte
 * arrays.
 */
#include "marrowvale/dat/binread.hpp"

#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "dat/scratch.hpp"

namespace marrowvale {

namespace test_wire {
// Takes 4 + 2 = 6 bytes on the wire, whatever padding the compiler adds in memory.
struct Inner {
  std::uint32_t a = 0;
  std::uint16_t b = 0;
};
// Takes 1 + 6 + 4 = 11 bytes on the wire, with inner starting at the second byte.
struct Outer {
  std::uint8_t tag = 0;
  Inner inner;
  std::uint32_t tail = 0;
};
}  // namespace test_wire

template <>
struct Wire<test_wire::Inner> {
  static constexpr std::uint64_t min_size = 6;
  static BinResult<test_wire::Inner> read(Cursor& c) {
    test_wire::Inner v;
    Fields f(c, "Inner");
    // The && chain stops at the first field that fails; finish then returns either the filled
    // value or the recorded error.
    f("a", v.a) && f("b", v.b);
    return f.finish(std::move(v));
  }
};

template <>
struct Wire<test_wire::Outer> {
  static constexpr std::uint64_t min_size = 11;
  static BinResult<test_wire::Outer> read(Cursor& c) {
    test_wire::Outer v;
    Fields f(c, "Outer");
    // Reading inner goes through Inner's own reader, so a failure there already carries Inner's
    // frame when Outer adds its own.
    f("tag", v.tag) && f("inner", v.inner) && f("tail", v.tail);
    return f.finish(std::move(v));
  }
};

namespace {

using test::bytes;

TEST(Cursor, ReadsLittleEndianValues) {
  const auto data = bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x00, 0x80, 0x3F, 0xFF});
  Cursor c(data);
  EXPECT_EQ(*c.read<std::uint16_t>(), 0x0201);
  EXPECT_EQ(*c.read<std::uint16_t>(), 0x0403);
  // Going back to the start lets the same first eight bytes be read again as one 64-bit value.
  c.set_pos(0);
  EXPECT_EQ(*c.read<std::uint64_t>(), 0x0807060504030201ull);
  EXPECT_EQ(*c.read<float>(), 1.0f);
  EXPECT_EQ(*c.read<std::int8_t>(), -1);
  EXPECT_EQ(c.remaining(), 0u);
}

// A fixed-size read that fails leaves the position alone, while a failed run of bytes moves it to
// the end. The two also give different messages.
TEST(Cursor, EndOfDataMessagesAndPositions) {
  const auto data = bytes({1, 2, 3});
  Cursor c(data);
  c.set_pos(1);
  auto n = c.read<std::uint32_t>();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "failed to fill whole buffer");
  EXPECT_EQ(n.error().kind(), BinError::Kind::Io);
  EXPECT_EQ(n.error().io_error().kind, IoError::Kind::UnexpectedEof);
  EXPECT_EQ(c.pos(), 1u);  // unchanged

  auto f = c.read<double>();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "failed to fill whole buffer");

  auto run = c.bytes(5);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "not enough bytes in reader");
  EXPECT_EQ(c.pos(), 3u);  // at the end
}

// Alignment is measured from the start of the buffer: 5 goes up to 8, and 8 stays. An alignment of
// 0 has no effect.
TEST(Cursor, SkipAndAlignCountFromTheBufferStart) {
  const std::vector<std::uint8_t> data(16);
  Cursor c(data);
  c.skip(5);
  ASSERT_TRUE(c.align(4));
  EXPECT_EQ(c.pos(), 8u);
  ASSERT_TRUE(c.align(4));
  EXPECT_EQ(c.pos(), 8u);
  ASSERT_TRUE(c.align(0));
  EXPECT_EQ(c.pos(), 8u);
  c.skip(100);  // padding that is absent never fails by itself...
  EXPECT_EQ(c.remaining(), 0u);
  EXPECT_FALSE(c.read<std::uint8_t>());  // ...the next read does
  c.skip(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(c.remaining(), 0u);  // saturates instead of wrapping back into the data
}

TEST(Fields, NestedFailureCarriesOneFramePerEnclosingFieldAndRestoresTheCursor) {
  // tag, inner.a, then only one byte of inner.b.
  const auto data = bytes({0xEE, 9, 1, 0, 0, 0, 7});
  // Starting at 1 leaves a lead-in byte, so the expected positions show that errors count from the
  // start of the buffer and not of the structure. The tag is at 1, inner at 2 and b at 6.
  Cursor c(data);
  c.set_pos(1);
  auto v = Wire<test_wire::Outer>::read(c);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "failed to fill whole buffer");
  // Frames run from the innermost field outwards.
  EXPECT_EQ(v.error().frame_messages(),
            (std::vector<std::string>{"While parsing field 'b' in Inner", "While parsing field 'inner' in Outer"}));
  EXPECT_EQ(v.error().frames()[0].pos, 6u);  // where 'b' began
  EXPECT_EQ(v.error().frames()[1].pos, 2u);  // where 'inner' began
  EXPECT_EQ(v.error().pos(), 6u);
  EXPECT_EQ(c.pos(), 1u);  // back where Outer began
  EXPECT_EQ(v.error().to_string(),
            "failed to fill whole buffer at 0x6\nWhile parsing field 'b' in Inner at 0x6\n"
            "While parsing field 'inner' in Outer at 0x2");
}

TEST(Fields, SuccessReadsEveryFieldInOrder) {
  const auto data = bytes({0xEE, 1, 0, 0, 0, 2, 0, 3, 0, 0, 0});
  Cursor c(data);
  auto v = Wire<test_wire::Outer>::read(c);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->tag, 0xEE);
  EXPECT_EQ(v->inner.a, 1u);
  EXPECT_EQ(v->inner.b, 2u);
  EXPECT_EQ(v->tail, 3u);
  EXPECT_EQ(c.pos(), 11u);
}

// Without a type name, Fields adds no frames and does not rewind: the cursor stays at 4, where b
// began, instead of going back to 0.
TEST(Fields, UnframedReaderPassesErrorsBareAndLeavesTheCursor) {
  const auto data = bytes({1, 0, 0, 0, 2});
  Cursor c(data);
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  Fields f(c);
  f("a", a) && f("b", b);
  auto r = f.finish();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().frames().empty());
  EXPECT_EQ(c.pos(), 4u);
}

TEST(Fields, CustomAndAssertionErrorsCarryTheirPosition) {
  const auto data = bytes({5, 0});
  Cursor c(data);
  std::uint8_t tag = 0;
  Fields f(c, "Tagged");
  f("tag", tag);
  // The tag has been read, so the error is placed at 1, just after it. An error handed to fail
  // gets no field frame.
  f.fail(BinError::custom(c.pos(), fmt::format("unknown tag {}", tag)));
  auto r = f.finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), BinError::Kind::Custom);
  EXPECT_EQ(r.error().message(), "unknown tag 5");
  EXPECT_EQ(r.error().pos(), 1u);
  EXPECT_EQ(r.error().to_string(), "unknown tag 5 at 0x1");

  EXPECT_EQ(BinError::assertion(3, "x").kind(), BinError::Kind::Assert);
}

TEST(Fields, CountedSequencesFailLikeTheirElements) {
  const auto data = bytes({1, 0, 0, 0, 2, 0, 0});
  {
    Cursor c(data);
    std::vector<std::uint8_t> out;
    Fields f(c, "Blob");
    // Bytes are fetched as one run and so fail with the message of Cursor::bytes.
    EXPECT_FALSE(f.count("bytes", out, 8));
    EXPECT_EQ(f.finish().error().message(), "not enough bytes in reader");
  }
  {
    Cursor c(data);
    std::vector<std::uint32_t> out;
    Fields f(c, "Words");
    // Words are read one by one: the first takes bytes 0 to 3, the second fails at 4 with three
    // bytes left. The frame names the sequence, not the element.
    EXPECT_FALSE(f.count("words", out, 2));
    auto e = f.finish().error();
    EXPECT_EQ(e.message(), "failed to fill whole buffer");
    EXPECT_EQ(e.pos(), 4u);  // the second word
    EXPECT_EQ(e.frame_messages(), std::vector<std::string>{"While parsing field 'words' in Words"});
  }
}

TEST(Fields, ReservationFromAHugeCountIsCappedByTheRemainingBytes) {
  const std::vector<std::uint8_t> data(8);
  Cursor c(data);
  // Eight bytes can hold at most 8 / 4 = 2 elements, whatever the count claims. With an element
  // size of 0 there is no such bound and the count is returned as given.
  EXPECT_EQ(capped_count(c, 1'000'000'000'000ull, 4), 2u);
  EXPECT_EQ(capped_count(c, 1, 4), 1u);
  EXPECT_EQ(capped_count(c, 5, 0), 5u);

  std::vector<std::uint32_t> out;
  Fields f(c, "Words");
  EXPECT_FALSE(f.count("words", out, 1'000'000'000'000ull));
  EXPECT_LE(out.capacity(), 2u);
}

TEST(Fields, KeyedCollectionKeepsTheValueReadLast) {
  // Three key and value pairs: 1 to 10, 2 to 20, then 1 to 30, which replaces the first.
  const auto data = bytes({1, 0, 10, 0, 2, 0, 20, 0, 1, 0, 30, 0});
  Cursor c(data);
  std::map<std::uint16_t, std::uint16_t> out;
  Fields f(c, "Table");
  ASSERT_TRUE(f.keyed("pairs", out, 3));
  EXPECT_EQ(out, (std::map<std::uint16_t, std::uint16_t>{{1, 30}, {2, 20}}));
}

}  // namespace
}  // namespace marrowvale
