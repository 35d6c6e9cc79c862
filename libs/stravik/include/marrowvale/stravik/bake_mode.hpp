#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace marrowvale {

// The one switch of the placement rule: AceCompat replays the reference server (triangle-plane
// heights, no slope test); Strict is the renderer variant (bilinear heights, slope rejection).
enum class BakeMode { AceCompat, Strict };

// Accepts "ace-compat", "ace_compat", "acecompat" and "strict", exactly and case-sensitively.
std::expected<BakeMode, std::string> bake_mode_from_str(std::string_view text);
// The canonical text: "ace-compat" or "strict".
std::string_view to_string(BakeMode mode);

}  // namespace marrowvale
