// Reading a bake back, over hostile text. The first byte picks the reader. An accepted placement
// line must be one the bake could write: formatting what was read and reading that again gives the
// same text, and it lies where the placement rule keeps candidates. An accepted manifest must be
// the very text the bake writes for what was read.

#include <cstdint>
#include <string>
#include <string_view>

#include "fixed6.hpp"
#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/baked/writer.hpp"
#include "support.hpp"

using namespace marrowvale;

namespace {

std::string line_of(const SceneryPlacement& p) {
  char buf[kMaxPlacementLineBytes];
  return std::string(buf, format_placement_line(buf, p) - 1);
}

void placement_line_case(std::string_view text) {
  auto parsed = parse_placement_line(text);
  if (!parsed) return;
  fuzz::check(text.size() < kMaxPlacementLineBytes, "an accepted line is no longer than the bake writes");
  fuzz::check(parsed->x >= 0 && parsed->x <= 192 && parsed->y >= 0 && parsed->y <= 192,
              "an accepted placement lies on its landblock");
  fuzz::check(parsed->qx == 0 && parsed->qy == 0, "an accepted placement is turned about the vertical only");
  const std::string once = line_of(*parsed);
  auto again = parse_placement_line(once);
  fuzz::check(again.has_value(), "a formatted placement reads back");
  fuzz::check(line_of(*again) == once, "a formatted placement reads back to the same text");
}

void manifest_case(std::string_view text) {
  auto m = parse_manifest(text);
  if (!m) return;
  fuzz::check(format_manifest(*m) == text, "an accepted manifest is the text the bake writes for it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    manifest_case(text);
  } else {
    placement_line_case(text);
  }
  return 0;
}
