/*
 * Follows a landblock argument to its list of 16-bit ids: the text is one hex id, a `low..high`
 * rectangle, or `@` and the path of a file with one id per line. Hex parsing, trimming and UTF-8
 * validity are also tested alone, since selections rely on the same rules. Failures are compared
 * as whole error chains, outermost context first, which fixes both the wording and the order of
 * the checks.
 */
#include "selection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <string>
#include <vector>

#include "stravik-cmd/test_support.hpp"
#include "marrowvale/common/utf8.hpp"

namespace marrowvale {
namespace {

using Ids = std::vector<std::uint16_t>;
using Chain = std::vector<std::string>;

constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kInvalid = "invalid digit found in string";
constexpr const char* kTooLarge = "number too large to fit in target type";
// Differs from kTooLarge by width: 0x100000000 exceeds 32 bits and fails while parsing, whereas
// 0x10000 parses and fails only when narrowed to 16 bits.
constexpr const char* kNarrowing = "out of range integral type conversion attempted";

struct HexOk {
  std::string text;
  std::uint32_t value;
};

TEST(ParseHexU32, AcceptsPrefixesSignLeadingZerosAndUnicodeBlanks) {
  // Prefixes go in two repeated passes, first each leading `0x`, then each leading `0X`, so
  // `0x0X0X1f` leaves 1f. A plus sign may follow them. Leading zeros do not count toward overflow.
  const HexOk cases[] = {
      {"0xA9B4", 0xA9B4},
      {"A9B4", 0xA9B4},
      {"0XA9B4", 0xA9B4},
      {" \t0xa9b4\r\n ", 0xA9B4},
      {"+A9B4", 0xA9B4},
      {"0x+A9B4", 0xA9B4},
      {"0x0x1F", 0x1F},
      {"0x0X0X1f", 0x1F},
      {"0", 0},
      {"00000000000000FFFFFFFF", 0xFFFFFFFF},
      {"ffffffff", 0xFFFFFFFF},
      {"\u3000\u00A00x10\u2028\u0085", 0x10},
  };
  for (const auto& c : cases) {
    auto v = parse_hex_u32(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().report();
    EXPECT_EQ(*v, c.value) << c.text;
  }
}

struct HexBad {
  std::string text;
  std::string shown;  // the trimmed text inside the message
  const char* cause;
};

TEST(ParseHexU32, ReportsTheTrimmedTextAndTheFirstProblemFromTheLeft) {
  // `1FFFFFFFFz` exceeds 32 bits at its ninth digit, before z is reached, while the eight digits
  // of `FFFFFFFFz` still fit. A sign without digits is an invalid digit, but a prefix without
  // digits counts as empty. The quoted text is trimmed yet keeps its prefixes.
  const HexBad cases[] = {
      {"", "", kEmpty},
      {" \t ", "", kEmpty},
      {"0x", "0x", kEmpty},
      {" 0x0x ", "0x0x", kEmpty},
      {"+", "+", kInvalid},
      {"-", "-", kInvalid},
      {"0x+", "0x+", kInvalid},
      {"++1", "++1", kInvalid},
      {"-5", "-5", kInvalid},
      {"0x-5", "0x-5", kInvalid},
      {"0X0x1F", "0X0x1F", kInvalid},  // upper-case prefixes go second, so "0x" remains
      {"A9 B4", "A9 B4", kInvalid},
      {" 0xG ", "0xG", kInvalid},
      {"\xC2", "\xC2", kInvalid},
      {"100000000", "100000000", kTooLarge},
      {"0x100000000", "0x100000000", kTooLarge},
      {"1FFFFFFFFz", "1FFFFFFFFz", kTooLarge},  // overflows before the bad character
      {"FFFFFFFFz", "FFFFFFFFz", kInvalid},     // bad character before any overflow
      {"z100000000", "z100000000", kInvalid},
  };
  for (const auto& c : cases) {
    auto v = parse_hex_u32(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().chain(), (Chain{"parse hex u32 `" + c.shown + "`", c.cause})) << c.text;
  }
}

TEST(TrimUnicodeWhitespace, StripsEveryWhiteSpaceCharacterButNothingElse) {
  // Trimming must remove whole encoded characters only. U+3000 is E3 80 80, so a lone E3 80 or a
  // stray 80 at an edge has to stay.
  const std::pair<std::string, std::string> cases[] = {
      {"\u00A0\u2003x y\u3000", "x y"},
      {"\u0085\u1680\u202F\u205F\u2029x\v\f", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
      {"\xE3\x80", "\xE3\x80"},            // truncated U+3000
      {"x\x80", "x\x80"},
      {" \x80 ", "\x80"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_whitespace(in), out) << in;
}

TEST(IsValidUtf8, RejectsOverlongSurrogateOutOfRangeAndTruncatedSequences) {
  // The rejected rows are two overlong slashes, the surrogate U+D800, U+110000 just past the last
  // code point, a three-byte character cut after two, a lone continuation byte, and FF, which
  // UTF-8 never uses.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"abc\n", true},
      {"\u00E9\u2014\U0001F600\U0010FFFF", true},
      {"\xC0\xAF", false},
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xE2\x82", false},
      {"\x80", false},
      {"ok\xFF", false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(utf8::is_valid(bytes), valid) << bytes;
}

struct SpecOk {
  std::string text;
  Ids ids;
};

TEST(ParseSelection, SingleIdsAndRectanglesInRowOrder) {
  // A range is a rectangle over the two bytes of an id, not a run of numbers. `0x01FE..0x03FF`
  // pairs high bytes 01 to 03 with low bytes FE and FF, giving six ids and leaving out 0x0200. The
  // low byte varies fastest.
  const SpecOk cases[] = {
      {"0xA9B4", {0xA9B4}},
      {" 0xa9b4\n", {0xA9B4}},
      {"+A9B4", {0xA9B4}},
      {"0xFFFF", {0xFFFF}},
      {"0xA3AE..0xA4AF", {0xA3AE, 0xA3AF, 0xA4AE, 0xA4AF}},
      {"0xA9B4..0xA9B4", {0xA9B4}},
      {"0xA9B4 .. 0xA9B6", {0xA9B4, 0xA9B5, 0xA9B6}},
      {"0..0x0101", {0x0000, 0x0001, 0x0100, 0x0101}},
      {"0x01FE..0x03FF", {0x01FE, 0x01FF, 0x02FE, 0x02FF, 0x03FE, 0x03FF}},
  };
  for (const auto& c : cases) {
    auto ids = parse_selection(c.text);
    ASSERT_TRUE(ids.has_value()) << c.text << ": " << ids.error().report();
    EXPECT_EQ(*ids, c.ids) << c.text;
  }
}

TEST(ParseSelection, TheWholeGridIsOneRectangle) {
  auto ids = parse_selection("0x0000..0xFFFF");
  ASSERT_TRUE(ids.has_value());
  // Both ends are inclusive, so 256 rows of 256 ids are due; an eight-bit loop counter would wrap
  // before passing 0xFF. Entries 255 and 256 straddle the first change of row.
  ASSERT_EQ(ids->size(), 65536u);
  EXPECT_EQ(ids->front(), 0x0000);
  EXPECT_EQ((*ids)[255], 0x00FF);
  EXPECT_EQ((*ids)[256], 0x0100);
  EXPECT_EQ(ids->back(), 0xFFFF);
}

struct SpecBad {
  std::string text;
  Chain chain;
};

TEST(ParseSelection, ErrorsNameTheOffendingTextOrBounds) {
  // Bounds are compared as numbers before they are narrowed, so `0x10001..0x10000` is reported as
  // reversed, not as too wide. `0xA9B4..0xAAB3` passes that comparison but fails as a rectangle
  // because B3 is below B4. The split is at the first `..`, which leaves `0x2..0x3` as the high
  // bound of `0x1..0x2..0x3`.
  const SpecBad cases[] = {
      {"", {"parse hex u32 ``", kEmpty}},
      {"0xZZ", {"parse hex u32 `0xZZ`", kInvalid}},
      {"0x10000", {"landblock id `0x10000` is wider than 16 bits", kNarrowing}},
      {" 0x10000\t", {"landblock id `0x10000` is wider than 16 bits", kNarrowing}},
      {"0xA9B4..0xA9B3", {"--landblocks range high `0xA9B3` is below low `0xA9B4`"}},
      {"0x200..0x1", {"--landblocks range high `0x1` is below low `0x200`"}},
      {"0x10001..0x10000", {"--landblocks range high `0x10000` is below low `0x10001`"}},
      {"0xA9B4..0xAAB3", {"--landblocks rectangle: hi=(0xAA,0xB3) must dominate lo=(0xA9,0xB4)"}},
      {"0x0005..0x0104", {"--landblocks rectangle: hi=(0x1,0x4) must dominate lo=(0x0,0x5)"}},
      {"0x0..0x10000", {"range bound `0x10000` is wider than 16 bits", kNarrowing}},
      {"0x10000..0x10001", {"range bound `0x10000` is wider than 16 bits", kNarrowing}},
      {"0x1..0x2..0x3", {"parse hex u32 `0x2..0x3`", kInvalid}},
      {"zz..yy", {"parse hex u32 `zz`", kInvalid}},
      {"0x5..0x1FFFFFFFF", {"parse hex u32 `0x1FFFFFFFF`", kTooLarge}},
      {"..", {"parse hex u32 ``", kEmpty}},
      {"@", {"read landblock list ``", "No such file or directory (os error 2)"}},
  };
  for (const auto& c : cases) {
    auto ids = parse_selection(c.text);
    ASSERT_FALSE(ids.has_value()) << c.text;
    EXPECT_EQ(ids.error().chain(), c.chain) << c.text;
  }
}

TEST(LandblockListFile, KeepsFileOrderAndDuplicatesAndSkipsBlanksAndComments) {
  test::TempDir dir;
  // Lines are trimmed before the test for `#`, so indented comments are skipped and carriage
  // returns vanish. A file without ids succeeds with an empty list.
  const SpecOk cases[] = {
      {"# header\r\n\r\n  0xA9B4\r\n\tA9B5  \r\n0xA9B4\r\n#0xZZ not an id\n", {0xA9B4, 0xA9B5, 0xA9B4}},
      {"0x0001\n0x0002", {0x0001, 0x0002}},
      {"\u3000+00FF\u00A0\n", {0x00FF}},
      {"# only\n   # comments\n\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto file = dir.write("list.txt", c.text);
    auto ids = parse_selection("@" + file.string());
    ASSERT_TRUE(ids.has_value()) << c.text << ": " << ids.error().report();
    EXPECT_EQ(*ids, c.ids) << c.text;
  }
}

TEST(LandblockListFile, ErrorsCarryTheLineNumberOrTheFileProblem) {
  test::TempDir dir;
  const std::string list = (dir / "list.txt").string();
  const SpecBad cases[] = {
      {"# a\n\n# b\r\n0x1\n0xZZ\n0x2\n",
       {"landblock list `" + list + "` line 5", "parse hex u32 `0xZZ`", kInvalid}},
      {"0xA9B4 # trailing comment\n",
       {"landblock list `" + list + "` line 1", "parse hex u32 `0xA9B4 # trailing comment`", kInvalid}},
      {"0x1\n0x1..0x2\n", {"landblock list `" + list + "` line 2", "parse hex u32 `0x1..0x2`", kInvalid}},
      {"0x1\n  0x100000000 \n", {"landblock list `" + list + "` line 2", "parse hex u32 `0x100000000`", kTooLarge}},
      {"0x1\n 0x1A9B4\r\n", {"landblock id `0x1A9B4` is wider than 16 bits — expected packed key", kNarrowing}},
      {"0x1\n# caf\xE9\n", {"read landblock list `" + list + "`", "stream did not contain valid UTF-8"}},
  };
  for (const auto& c : cases) {
    dir.write("list.txt", c.text);
    auto ids = parse_selection("@" + list);
    ASSERT_FALSE(ids.has_value()) << c.text;
    EXPECT_EQ(ids.error().chain(), c.chain) << c.text;
  }
}

TEST(LandblockListFile, UnreadablePathsReportTheOperatingSystemError) {
  test::TempDir dir;
  const std::string missing = (dir / "missing.txt").string();
  const std::string directory = dir.path().string();
  dir.write("list.txt", "0x1\n");
  // list.txt exists, so trimming this path would make the parse succeed and the test fail.
  const std::string untrimmed = " " + (dir / "list.txt").string();  // the path after "@" is used as is
  // Blanks around the whole argument are still dropped, as the second row shows. Linux lets a
  // directory be opened for reading and fails the read itself, so read errors must be reported
  // too.
  const SpecBad cases[] = {
      {"@" + missing, {"read landblock list `" + missing + "`", "No such file or directory (os error 2)"}},
      {"  @" + missing + "\n", {"read landblock list `" + missing + "`", "No such file or directory (os error 2)"}},
      {"@" + directory, {"read landblock list `" + directory + "`", "Is a directory (os error 21)"}},
      {"@" + untrimmed, {"read landblock list `" + untrimmed + "`", "No such file or directory (os error 2)"}},
  };
  for (const auto& c : cases) {
    auto ids = parse_selection(c.text);
    ASSERT_FALSE(ids.has_value()) << c.text;
    EXPECT_EQ(ids.error().chain(), c.chain) << c.text;
  }
}

TEST(LandblockListFile, EndlessOrOversizedSourcesStopAtTheBound) {
  test::TempDir dir;
  const std::string big = (dir / "big.txt").string();
  const std::string full = (dir / "full.txt").string();
  constexpr std::size_t kBound = 16 * 1024 * 1024;
  {
    // A comment line padded to the bound exactly, then one byte more in the other file.
    std::string text(kBound - 8, '#');
    // The tail is 8 bytes, which brings the text to exactly 16777216. The id sits at the very end,
    // so finding it shows that a file at the bound is read in full.
    text += "\n0x0001\n";
    std::ofstream(full, std::ios::binary) << text;
    std::ofstream(big, std::ios::binary) << text << '\n';
  }
  auto at_bound = parse_selection("@" + full);
  ASSERT_TRUE(at_bound.has_value()) << at_bound.error().report();
  EXPECT_EQ(*at_bound, Ids{0x0001});
  // The devices never reach an end of file, so the limit must act during the read. Random bytes
  // are almost surely invalid UTF-8, so the length has to be reported ahead of that. The extra
  // byte in big only adds a blank line, leaving size as the sole reason to reject it.
  for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/urandom"), big}) {
    auto ids = parse_selection("@" + path);
    ASSERT_FALSE(ids.has_value()) << path;
    EXPECT_EQ(ids.error().chain(), (Chain{"read landblock list `" + path + "`", "longer than 16777216 bytes"}));
  }
}

TEST(LandblockListFile, ReadsAPipeToItsEnd) {
  test::TempDir dir;
  const std::string fifo = (dir / "list.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a fifo for writing blocks until a reader opens it, hence the second thread. The
  // temporary stream closes after the write, which gives the reader its end of file. Declared
  // after dir and fifo, writer is joined before either is destroyed.
  std::jthread writer([&] { std::ofstream(fifo) << "0x0102\n# piped\n0x0304\n"; });
  auto ids = parse_selection("@" + fifo);
  ASSERT_TRUE(ids.has_value()) << ids.error().report();
  EXPECT_EQ(*ids, (Ids{0x0102, 0x0304}));
}

}  // namespace
}  // namespace marrowvale
