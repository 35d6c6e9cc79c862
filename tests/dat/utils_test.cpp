/*
 * Exercises the byte-level helpers with small inputs whose results can be worked out by hand: LRS
 * compression, compressed integers, counted word lists and length-prefixed strings. LRS decoding
 * returns whatever it could produce from a damaged stream, so those cases compare output only. The
 * cursor readers report errors, and their tests also check the position left behind, because a
 * failed read does not go back to where it began.
 */
#include "marrowvale/dat/utils.hpp"

#include <gtest/gtest.h>

#include "dat/scratch.hpp"
#include "marrowvale/datwriter/archive_writer.hpp"

namespace marrowvale {
namespace {

using test::bytes;

// Takes the length from the vector, so zero bytes inside would be kept.
std::string text(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

struct LrsCase {
  const char* name;
  std::vector<std::uint8_t> stored;
  std::string expected;
};

TEST(DecompressLrs, WorkedStreams) {
  // Four little-endian bytes give the output size D; then each flag byte, highest bit first, marks
  // up to eight tokens as literal (0) or copy (1). 0x20 is 00100000: 'a', 'b', then a copy. The
  // pair 02 02 means distance 2 and length 2 + 2 = 4, which reads bytes it has just written and
  // gives "ababab". With 05 01 the distance reaches before the start and byte 0 is repeated three
  // times. Inputs shorter than four bytes have no room for D and are returned unchanged.
  const LrsCase cases[] = {
      {"overlapping copy repeats a pattern", bytes({6, 0, 0, 0, 0x20, 'a', 'b', 0x02, 0x02}), "ababab"},
      {"stream ending short of D", bytes({10, 0, 0, 0, 0x20, 'a', 'b', 0x02, 0x02}), "ababab"},
      {"copy reaching before the start takes byte 0", bytes({10, 0, 0, 0, 0x20, 'a', 'b', 0x05, 0x01}), "abaaa"},
      {"trailing byte after D is ignored", bytes({3, 0, 0, 0, 0x00, 'a', 'b', 'c', 0xFF}), "abc"},
      {"D reached inside a back-reference", bytes({5, 0, 0, 0, 0x20, 'a', 'b', 0x02, 0x0F}), "ababa"},
      {"distance 0 ends decoding", bytes({10, 0, 0, 0, 0x20, 'a', 'b', 0x00, 0x00, 'c'}), "ab"},
      {"truncated back-reference", bytes({10, 0, 0, 0, 0x20, 'a', 'b', 0x02}), "ab"},
      {"flag byte with no token after it", bytes({10, 0, 0, 0, 0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00}),
       "abcdefgh"},
      {"a copy from an empty output ends decoding", bytes({4, 0, 0, 0, 0x80, 0x01, 0x00, 'a'}), ""},
      {"D of 0", bytes({0, 0, 0, 0, 0x00, 'a'}), ""},
      {"no token stream", bytes({9, 0, 0, 0}), ""},
      {"one stored byte", bytes({0x41}), "A"},
      {"three stored bytes", bytes({1, 2, 3}), "\x01\x02\x03"},
      {"nothing stored", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text(decompress_lrs(c.stored)), c.expected) << c.name;
}

TEST(DecompressLrs, HugeDeclaredSizeIsNotReservedUpFront) {
  // D claims almost 4 GiB while the stream holds two literals. The capacity check shows that the
  // claim alone does not decide how much memory is taken.
  auto stored = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 'a', 'b'});
  const auto out = decompress_lrs(stored);
  EXPECT_EQ(text(out), "ab");
  EXPECT_LT(out.capacity(), 64u);
}

TEST(CompressLrs, RoundTripsThroughTheDecompressor) {
  // Covers the empty input, inputs below the four bytes of a size field, one long run, and mixed
  // data.
  std::vector<std::vector<std::uint8_t>> inputs = {
      {}, bytes({7}), bytes({7, 7}), std::vector<std::uint8_t>(100000, 0), test::pattern(5000, 1),
      test::pattern(70000, 2)};
  std::vector<std::uint8_t> noise(20000);
  std::uint32_t x = 99;
  // Takes the top byte of each generator step, giving a fixed sequence with few repeats for the
  // compressor to use.
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  inputs.push_back(noise);
  for (const auto& raw : inputs) {
    const auto packed = compress_lrs(raw);
    EXPECT_EQ(decompress_lrs(packed), raw) << raw.size() << " bytes";
  }
  // The format tops out at 17 bytes per two-byte token plus a flag bit.
  EXPECT_LT(compress_lrs(std::vector<std::uint8_t>(100000, 0)).size(), 100000u / 7);
}

struct U32Case {
  std::vector<std::uint8_t> in;
  std::uint32_t value;
  std::uint64_t pos;  // after success, or where the failure left the cursor
  bool ok;
};

TEST(ReadCompressedU32, Forms) {
  // A clear top bit means one byte. A first byte of 10xxxxxx means two, high part first: 81 00 is
  // 1 * 256 + 0 = 0x100. A first byte of 11xxxxxx means four: its low six bits and the second byte
  // form the upper half, and the last two are a little-endian u16, so C0 01 02 03 gives
  // 0x00010302.
  const U32Case cases[] = {
      {bytes({0x7F}), 0x7F, 1, true},
      {bytes({0x80, 0x01}), 0x0001, 2, true},
      {bytes({0xBF, 0xFF}), 0x3FFF, 2, true},
      {bytes({0xC0, 0x01, 0x02, 0x03}), 0x00010302, 4, true},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF}), 0x3FFFFFFF, 4, true},
      {bytes({0x81, 0x00, 0xAA}), 0x100, 2, true},
      {{}, 0, 0, false},
      {bytes({0x80}), 0, 1, false},
      {bytes({0xC0, 0x01}), 0, 2, false},
      {bytes({0xC0, 0x01, 0x02}), 0, 2, false},
  };
  for (const auto& c : cases) {
    Cursor cur(c.in);
    auto r = read_compressed_u32(cur);
    EXPECT_EQ(r.has_value(), c.ok) << c.in.size();
    if (r) {
      EXPECT_EQ(*r, c.value);
    } else {
      EXPECT_EQ(r.error().message(), "failed to fill whole buffer");
    }
    // In the four-byte form the last u16 is consumed whole or not at all, so both C0 01 and C0 01
    // 02 stop at 2.
    EXPECT_EQ(cur.pos(), c.pos);
  }
}

TEST(ReadSmartVec, CountThenWords) {
  {
    // A count of zero is a valid, empty list.
    const auto in = bytes({0x00});
    Cursor c(in);
    EXPECT_EQ(*read_smart_vec(c), std::vector<std::uint32_t>{});
  }
  {
    // The count takes one byte here and the words start right after it, unaligned: 1 + 2 * 4 = 9.
    const auto in = bytes({0x02, 1, 0, 0, 0, 2, 0, 0, 0});
    Cursor c(in);
    EXPECT_EQ(*read_smart_vec(c), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(c.pos(), 9u);
  }
  {
    // 81 00 announces 256 values; the second is cut short.
    const auto in = bytes({0x81, 0x00, 1, 0, 0, 0, 2, 0});
    Cursor c(in);
    auto r = read_smart_vec(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to fill whole buffer");
    // Two bytes of count and one complete word are consumed; the partial second word is not.
    EXPECT_EQ(c.pos(), 6u);
  }
  {
    // The count itself is cut short, so its first byte is consumed and no word is attempted.
    const auto in = bytes({0x80});
    Cursor c(in);
    EXPECT_FALSE(read_smart_vec(c));
    EXPECT_EQ(c.pos(), 1u);
  }
}

struct PstringCase {
  const char* name;
  std::vector<std::uint8_t> in;
  std::string expected;
};

TEST(ReadPstring, DecodesLikeTheWhatwgDecodeAlgorithm) {
  // A byte order mark picks UTF-8 or UTF-16 and is dropped; without one the bytes are
  // windows-1252. Malformed text yields U+FFFD instead of an error. After a bad byte the decoder
  // looks at that byte again, so E2 82 'A' gives one U+FFFD and 'A', while in E0 80 'A' the 80 is
  // not allowed after E0 and becomes a second U+FFFD. In UTF-16, D83D DE00 combines to U+1F600,
  // and a lead followed by half a unit gives a single U+FFFD.
  const PstringCase cases[] = {
      {"empty", bytes({0, 0}), ""},
      {"ascii", bytes({3, 0, 'A', 'B', 'C'}), "ABC"},
      {"utf-8 mark is dropped", bytes({5, 0, 0xEF, 0xBB, 0xBF, 'A', 'B'}), "AB"},
      {"windows-1252 0x80 and 0x81", bytes({2, 0, 0x80, 0x81}), "\u20AC\u0081"},
      {"windows-1252 upper half", bytes({4, 0, 0x8D, 0x9F, 0xA9, 0xFF}), "\u008D\u0178\u00A9\u00FF"},
      {"partial utf-8 mark is windows-1252", bytes({2, 0, 0xEF, 0xBB}), "\u00EF\u00BB"},
      {"bare utf-16le mark", bytes({2, 0, 0xFF, 0xFE}), ""},
      {"utf-8 multibyte", bytes({10, 0, 0xEF, 0xBB, 0xBF, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}),
       "\u20AC\U0001F600"},
      {"utf-8 truncated sequence at the end", bytes({6, 0, 0xEF, 0xBB, 0xBF, 0xF0, 0x9F, 0x98}), "\uFFFD"},
      {"utf-8 bad second byte is looked at again", bytes({6, 0, 0xEF, 0xBB, 0xBF, 0xE2, 0x82, 'A'}), "\uFFFDA"},
      {"utf-8 overlong E0", bytes({6, 0, 0xEF, 0xBB, 0xBF, 0xE0, 0x80, 'A'}), "\uFFFD\uFFFDA"},
      {"utf-8 surrogate", bytes({6, 0, 0xEF, 0xBB, 0xBF, 0xED, 0xA0, 0x80}), "\uFFFD\uFFFD\uFFFD"},
      {"utf-8 C0 and lone continuation", bytes({5, 0, 0xEF, 0xBB, 0xBF, 0xC0, 0xAF}), "\uFFFD\uFFFD"},
      {"utf-8 above U+10FFFF", bytes({7, 0, 0xEF, 0xBB, 0xBF, 0xF4, 0x90, 0x80, 0x80}),
       "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"utf-16le", bytes({6, 0, 0xFF, 0xFE, 'A', 0, 0xAC, 0x20}), "A\u20AC"},
      {"utf-16le pair", bytes({6, 0, 0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), "\U0001F600"},
      {"utf-16le unpaired lead", bytes({6, 0, 0xFF, 0xFE, 0x3D, 0xD8, 'A', 0}), "\uFFFDA"},
      {"utf-16le two leads", bytes({8, 0, 0xFF, 0xFE, 0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}), "\uFFFD\U0001F600"},
      {"utf-16le lone trail", bytes({4, 0, 0xFF, 0xFE, 0x00, 0xDE}), "\uFFFD"},
      {"utf-16le odd trailing byte", bytes({5, 0, 0xFF, 0xFE, 'A', 0, 'B'}), "A\uFFFD"},
      {"utf-16le lead then odd byte", bytes({5, 0, 0xFF, 0xFE, 0x3D, 0xD8, 'B'}), "\uFFFD"},
      {"utf-16le lead at the end", bytes({4, 0, 0xFF, 0xFE, 0x3D, 0xD8}), "\uFFFD"},
      {"utf-16be", bytes({8, 0, 0xFE, 0xFF, 0, 'A', 0xD8, 0x3D, 0xDE, 0x00}), "A\U0001F600"},
  };
  for (const auto& c : cases) {
    Cursor cur(c.in);
    // The second argument is the width of the length prefix in bytes.
    auto r = read_pstring(cur, 2);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.expected) << c.name;
    // The length counts encoded bytes, mark included, so the whole input is consumed however many
    // characters come out.
    EXPECT_EQ(cur.pos(), c.in.size()) << c.name;
  }
}

TEST(ReadPstring, PrefixWidths) {
  // The trailing 'x' lies outside the declared length and must stay unread.
  const auto one = bytes({2, 'h', 'i', 'x'});
  Cursor c1(one);
  EXPECT_EQ(*read_pstring(c1, 1), "hi");
  EXPECT_EQ(c1.pos(), 3u);  // no alignment of its own

  const auto four = bytes({2, 0, 0, 0, 'h', 'i'});
  Cursor c4(four);
  EXPECT_EQ(*read_pstring(c4, 4), "hi");
}

TEST(ReadPstring, Failures) {
  {
    // The data would be valid for a width of 2. Position 0 shows that the width is checked before
    // anything is read.
    const auto in = bytes({3, 0, 'A', 'B', 'C'});
    Cursor c(in);
    auto r = read_pstring(c, 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), BinError::Kind::Assert);
    EXPECT_EQ(r.error().message(), "Unsupported PString length size");
    EXPECT_EQ(c.pos(), 0u);
  }
  {
    // Half a length prefix is not consumed.
    const auto in = bytes({3});
    Cursor c(in);
    auto r = read_pstring(c, 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to fill whole buffer");
    EXPECT_EQ(c.pos(), 0u);
  }
  {
    // Here the prefix is complete but promises five bytes; the read takes the two that exist and
    // leaves the cursor at the end.
    const auto in = bytes({5, 0, 'A', 'B'});
    Cursor c(in);
    auto r = read_pstring(c, 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to fill whole buffer");
    EXPECT_EQ(c.pos(), 4u);
  }
}

}  // namespace
}  // namespace marrowvale
