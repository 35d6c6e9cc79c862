/*
 * Converts a bake mode to and from text; whatever to_string returns parses back to the same mode.
 */
#include "marrowvale/stravik/bake_mode.hpp"

#include <fmt/format.h>

namespace marrowvale {

std::expected<BakeMode, std::string> bake_mode_from_str(std::string_view text) {
  if (text == "ace-compat" || text == "ace_compat" || text == "acecompat") return BakeMode::AceCompat;
  if (text == "strict") return BakeMode::Strict;
  return std::unexpected(fmt::format("unknown BakeMode `{}` (expected `ace-compat` or `strict`)", text));
}

// Only Strict is tested, so a mode added later would print as "ace-compat".
std::string_view to_string(BakeMode mode) { return mode == BakeMode::Strict ? "strict" : "ace-compat"; }

}  // namespace marrowvale
