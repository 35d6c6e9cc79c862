// BSP trees of every kind over arbitrary payloads. The first byte picks the kind, so one corpus
// serves all three and mutations can move a tree between kinds.

#include <cstdint>

#include "marrowvale/dat/physics.hpp"
#include "marrowvale/datwriter/encode.hpp"
#include "support.hpp"

using namespace marrowvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto kind = static_cast<BspTreeKind>(data[0] % 3);
  const auto read = [kind](std::span<const std::uint8_t> in) {
    Cursor c(in);
    auto r = BspNode::read(c, kind);
    if (r) fuzz::check(c.pos() <= in.size(), "a successful read ended beyond the data");
    if (!r) (void)r.error().to_string();
    return r;
  };
  fuzz::check_round_trip(fuzz::bytes(data + 1, size - 1), read, [kind](const BspNode& v) { return encode(v, kind); });
  return 0;
}
