/*
 * Checks the escaping and shortening applied to text before a terminal shows it, and the agreement
 * between the UTF-8 validity check and the lossy decoder. Both tests run tables of cases: the
 * first compares whole output strings, the second holds one validity flag per text that must fit
 * both functions.
 */
#include "marrowvale/common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marrowvale::utf8 {
namespace {

struct Case {
  const char* name;
  std::string text;
  std::size_t max;
  std::string shown;
};

TEST(ForTerminal, EscapesWhatCouldDriveATerminalAndCutsVisibly) {
  const std::string hash = "12e5c8195b8c5ff9a0b1c2d3e4f5061728394a5b6c7d8e9f00112233445566f8";
  // The limit counts source bytes before escaping: at 40, the first 30 and the last 10 are kept.
  // The hash with its CR is 65 bytes, so the tail is 9 digits plus the CR, which then grows to
  // four characters.
  const Case cases[] = {
      {"plain text stays", "marrowvale-stravik + stravik-cli", 40, "marrowvale-stravik + stravik-cli"},
      {"well-formed non-ASCII stays", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8C\xB2", 40,
       "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8C\xB2"},
      {"escape sequence", "x\x1b[2K\rok", 40, "x\\x1b[2K\\x0dok"},
      {"delete and a C1 control", "a\x7f" "b\xC2\x9B" "c", 40, "a\\x7fb\\xc2\\x9bc"},
      {"invalid bytes", "a\xFF\xC0\xAF" "b", 40, "a\\xff\\xc0\\xafb"},
      {"truncated sequence at the end", "ab\xE2\x80", 40, "ab\\xe2\\x80"},
      {"a cut keeps both ends", std::string(30, 'a') + std::string(30, 'b'), 40,
       std::string(30, 'a') + "\u2026" + std::string(10, 'b')},
      // The last byte is what makes a hash line wrong, so the cut must leave it in sight.
      {"a hash ending in CR", hash + "\r", 40, hash.substr(0, 30) + "\u2026" + hash.substr(55) + "\\x0d"},
      {"a cut never splits a character", std::string(29, 'a') + "\xC3\xA9" + std::string(20, 'z'), 40,
       std::string(29, 'a') + "\u2026" + std::string(10, 'z')},
  };
  for (const Case& c : cases) EXPECT_EQ(for_terminal(c.text, c.max), c.shown) << c.name;
}

TEST(Utf8, ValidityAndLossyDecodingAgree) {
  const std::pair<std::string, bool> cases[] = {
      {"", true}, {"abc", true}, {"\xC3\xA9", true}, {"\xE0\x80\x80", false},  // overlong
      {"\xED\xA0\x80", false},                                                // surrogate
      {"\xF4\x90\x80\x80", false},                                            // above U+10FFFF
      {"\xC3", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_valid(text), valid) << text;
    // Lossy decoding returns valid text unchanged and alters invalid text, so comparing with the
    // input must give the same answer as is_valid.
    EXPECT_EQ(lossy(text) == text, valid) << text;
  }
  // 80 cannot follow E0, so these are two separate errors and yield two replacement characters.
  EXPECT_EQ(lossy("a\xE0\x80" "b"), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace marrowvale::utf8
