/*
 * Checks that parsing a bake mode accepts four exact spellings, that each parsed mode prints in
 * one canonical form, and that other texts yield an error quoting the input.
 */
#include "marrowvale/stravik/bake_mode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marrowvale {
namespace {

TEST(BakeMode, AcceptedTextsAndTheirCanonicalNames) {
  const std::tuple<std::string, BakeMode, std::string_view> cases[] = {
      {"ace-compat", BakeMode::AceCompat, "ace-compat"},
      {"ace_compat", BakeMode::AceCompat, "ace-compat"},
      {"acecompat", BakeMode::AceCompat, "ace-compat"},
      {"strict", BakeMode::Strict, "strict"},
  };
  for (const auto& [text, mode, canonical] : cases) {
    auto parsed = bake_mode_from_str(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, mode) << text;
    EXPECT_EQ(to_string(*parsed), canonical) << text;
  }
}

TEST(BakeMode, OtherTextsFailNamingTheTextUnchanged) {
  // Holding each literal as a std::string lets the expected message be joined with +, padding and
  // newline included. Matching is exact, so case or one extra space makes a text unknown.
  for (const std::string text : {"Strict", "ACE-COMPAT", " strict", "strict ", "", "ace compat", "ace-compat\n"}) {
    auto parsed = bake_mode_from_str(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), "unknown BakeMode `" + text + "` (expected `ace-compat` or `strict`)");
  }
}

}  // namespace
}  // namespace marrowvale
