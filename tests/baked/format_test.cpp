/*
 * Checks the text form of floats with six decimals and of whole placement lines. Hand-picked
 * values pin the results that are easy to get wrong, and long sweeps then compare the formatter
 * with the C library through expect_matches_printf(). The last tests build placement lines and
 * check their keys, digit widths and greatest length.
 */
#include "fixed6.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace marrowvale {
namespace {

// The buffer must hold the text of -FLT_MAX: a sign, 39 digits, a point and six decimals, 47
// characters.
std::string fixed6(float v) {
  char buf[kMaxFixed6Length];
  return std::string(buf, format_fixed6(buf, v));
}

std::string reference(float v) {
  char buf[128];
  // Each float converts to double exactly, so printf rounds the same value that the formatter
  // gets.
  const int n = std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(v));
  return std::string(buf, static_cast<std::size_t>(n));
}

struct Case {
  float value;
  const char* text;
};

TEST(FormatFixed6, AwkwardValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Zero loses its sign, but a negative value that rounds to zero keeps it. 0.0078125 is 7812.5
  // millionths and goes to the even 7812, while 0.0234375 is 23437.5 and goes to 23438. NaN is
  // written without a sign.
  const Case cases[] = {
      {1.0f, "1.000000"},
      {0.5f, "0.500000"},
      {0.0f, "0.000000"},
      {-0.0f, "0.000000"},
      {0.1f, "0.100000"},
      {123.456f, "123.456001"},
      {-123.456f, "-123.456001"},
      {0.0078125f, "0.007812"},  // tie, down to even
      {0.0234375f, "0.023438"},  // tie, up to even
      {-0.0078125f, "-0.007812"},
      {1.0078125f, "1.007812"},
      {1e-7f, "0.000000"},
      {-1e-7f, "-0.000000"},
      {0x1p-20f, "0.000001"},
      {std::numeric_limits<float>::denorm_min(), "0.000000"},
      {-std::numeric_limits<float>::denorm_min(), "-0.000000"},
      {FLT_MIN, "0.000000"},
      {192.0f, "192.000000"},
      {16777216.0f, "16777216.000000"},
      {1e10f, "10000000000.000000"},
      {0x1p64f, "18446744073709551616.000000"},
      {FLT_MAX, "340282346638528859811704183484516925440.000000"},
      {-FLT_MAX, "-340282346638528859811704183484516925440.000000"},
      {999999.9999f, "1000000.000000"},
      {nan, "NaN"},
      {-nan, "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fixed6(c.value), c.text) << "bits 0x" << std::hex << std::bit_cast<std::uint32_t>(c.value);
}

TEST(FormatFixed6, CarriesAndWidthChanges) {
  // Neighbouring floats around a change of width. 0x1.fffffep-1 is 1 - 2^-24, so its decimals
  // round up to a million and the carry makes it 1.000000, while 0x1.ffffeep-1 is about 0.99999946
  // and stays below.
  const Case cases[] = {
      {0x1p-40f, "0.000000"},
      {-0x1.fffffep-41f, "-0.000000"},
      {0x1.0c6f7ap-21f, "0.000000"},  // just under half a millionth
      {0x1.0c6f7cp-21f, "0.000001"},  // just over
      {0.000999f, "0.000999"},
      {0.001f, "0.001000"},
      {0.0999995f, "0.100000"},          // the carry crosses decimals
      {0x1.ffffeep-1f, "0.999999"},
      {0x1.fffffep-1f, "1.000000"},      // and reaches the whole part
      {-0x1.fffffep-1f, "-1.000000"},
      {0x1.3ffffep+3f, "9.999999"},
      {10.0f, "10.000000"},
      {0x1.8ffffep+6f, "99.999992"},
      {100.0f, "100.000000"},
      {0x1.f3fffep+9f, "999.999939"},
      {1000.0f, "1000.000000"},
      {-1000.5f, "-1000.500000"},
      {0x1.e847fep+19f, "999999.937500"},
      {0x1.fffffep+22f, "8388607.500000"},
      {0x1p+23f, "8388608.000000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fixed6(c.value), c.text) << "bits 0x" << std::hex << std::bit_cast<std::uint32_t>(c.value);
}

// Outside zero and the non-finite values the text is exactly the C library's "%.6f".
void expect_matches_printf(std::uint32_t bits) {
  const float v = std::bit_cast<float>(bits);
  // Zero and the non-finite values are left to the table above, as their text differs from printf
  // in sign or spelling.
  if (!std::isfinite(v) || v == 0.0f) return;
  // A failure leaves this function only, so the caller's loop goes on to the next value.
  ASSERT_EQ(fixed6(v), reference(v)) << "bits 0x" << std::hex << bits;
}

TEST(FormatFixed6, MatchesPrintfOnRandomBitPatterns) {
  // A fixed seed gives the same patterns on each run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 400000; ++i) expect_matches_printf(static_cast<std::uint32_t>(rng()));
}

TEST(FormatFixed6, MatchesPrintfAcrossPlacementRange) {
  // A dense sweep, both signs, over the magnitudes placements have (2^-24 to 2^16), every binade
  // in which six decimals round.
  for (std::uint32_t bits = std::bit_cast<std::uint32_t>(0x1p-24f); bits < std::bit_cast<std::uint32_t>(0x1p16f);
       bits += 997) {
    expect_matches_printf(bits);
    // The top bit is the sign, so this is the same value negated.
    expect_matches_printf(bits | 0x80000000u);
  }
}

TEST(FormatFixed6, MatchesPrintfOnEveryTie) {
  // Only odd multiples of 1/128 sit exactly halfway between two six-decimal values.
  for (int n = -40000; n <= 40000; n += 1)
    expect_matches_printf(std::bit_cast<std::uint32_t>(static_cast<float>(2 * n + 1) / 128.0f));
}

TEST(FormatPlacementLine, WritesKeysInOrderWithoutBlanks) {
  // qx and qy are not set below, so their zeros in the expected line come from the defaults of the
  // struct.
  SceneryPlacement p;
  p.obj_id = 0x2000C3A;
  p.x = -0.0f;
  p.y = 191.5f;
  p.z = -12.25f;
  p.qw = 1.0f;
  p.qz = 0.0078125f;
  p.scale = 1.0f;
  p.source_cell_x = 8;
  p.source_cell_y = 0;
  p.source_obj_idx = 4294967295u;
  char buf[kMaxPlacementLineBytes];
  EXPECT_EQ(std::string(buf, format_placement_line(buf, p)),
            R"({"obj_id":"0x02000C3A","x":0.000000,"y":191.500000,"z":-12.250000,"qw":1.000000,"qx":0.000000,)"
            R"("qy":0.000000,"qz":0.007812,"scale":1.000000,"source_cell_x":8,"source_cell_y":0,)"
            R"("source_obj_idx":4294967295})"
            "\n");
}

TEST(FormatPlacementLine, WritesIdsAndCountsOfEveryWidth) {
  struct IdCase {
    std::uint32_t id;
    const char* hex;
    std::uint32_t count;
    const char* decimal;
  };
  // The ids use every hex digit and leading zeros. The counts sit on both sides of 10, 100 and
  // 1000.
  const IdCase cases[] = {
      {0x00000000, "00000000", 0, "0"},
      {0x0123ABCD, "0123ABCD", 9, "9"},
      {0x9ABCDEF0, "9ABCDEF0", 10, "10"},
      {0xFEDCBA98, "FEDCBA98", 99, "99"},
      {0x76543210, "76543210", 100, "100"},
      {0xA0B0C0D0, "A0B0C0D0", 999, "999"},
      {0x0F0F0F0F, "0F0F0F0F", 1000, "1000"},
      {0xFFFFFFFF, "FFFFFFFF", 123456789, "123456789"},
  };
  for (const IdCase& c : cases) {
    SceneryPlacement p;
    p.obj_id = c.id;
    // The writer does not limit cells to 8. That check belongs to parse_placement_line().
    p.source_cell_x = c.count;
    p.source_cell_y = c.count;
    p.source_obj_idx = c.count;
    const std::string count = c.decimal;
    char buf[kMaxPlacementLineBytes];
    EXPECT_EQ(std::string(buf, format_placement_line(buf, p)),
              std::string(R"({"obj_id":"0x)") + c.hex +
                  R"(","x":0.000000,"y":0.000000,"z":0.000000,"qw":0.000000,"qx":0.000000,"qy":0.000000,)"
                  R"("qz":0.000000,"scale":0.000000,"source_cell_x":)" +
                  count + R"(,"source_cell_y":)" + count + R"(,"source_obj_idx":)" + count + "}\n");
  }
}

TEST(FormatPlacementLine, LongestLineFitsItsBuffer) {
  // Eight floats of 47 characters and three counts of ten digits, with the keys, id and line feed,
  // make 530 bytes, which is still below the 640 that PlacementFileReader accepts.
  SceneryPlacement p{0xFFFFFFFF, -FLT_MAX, -FLT_MAX, -FLT_MAX,   -FLT_MAX,   -FLT_MAX,
                     -FLT_MAX,   -FLT_MAX, -FLT_MAX, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  char buf[kMaxPlacementLineBytes];
  const char* end = format_placement_line(buf, p);
  EXPECT_LE(static_cast<std::size_t>(end - buf), kMaxPlacementLineBytes);
  EXPECT_EQ(end[-1], '\n');
}

}  // namespace
}  // namespace marrowvale
