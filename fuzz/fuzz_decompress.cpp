// The record decompressor over arbitrary stored bytes, against a plain token-by-token reading of
// the same format: the outputs must agree byte for byte, and never pass the announced size.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "marrowvale/dat/utils.hpp"
#include "support.hpp"

using namespace marrowvale;

namespace {

// Deliberately naive: one token per step, no reservation, no early exits beyond the format's own.
std::vector<std::uint8_t> reference(std::span<const std::uint8_t> stored) {
  if (stored.size() < 4) return {stored.begin(), stored.end()};
  std::uint32_t target = 0;
  std::memcpy(&target, stored.data(), 4);
  std::vector<std::uint8_t> out;
  std::size_t at = 4;
  while (at < stored.size() && out.size() < target) {
    const std::uint8_t flags = stored[at++];
    for (int bit = 7; bit >= 0 && out.size() < target; --bit) {
      if (((flags >> bit) & 1) == 0) {
        if (at >= stored.size()) return out;
        out.push_back(stored[at++]);
        continue;
      }
      if (stored.size() - at < 2) return out;
      const std::size_t distance = stored[at] | (std::size_t(stored[at + 1] & 0xF0) << 4);
      const unsigned length = (stored[at + 1] & 0x0F) + 2;
      at += 2;
      // A copy with nothing before it to repeat ends the stream, like the end marker.
      if (distance == 0 || out.empty()) return out;
      for (unsigned i = 0; i < length && out.size() < target; ++i) {
        out.push_back(distance > out.size() ? out[0] : out[out.size() - distance]);
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto in = fuzz::bytes(data, size);
  const std::vector<std::uint8_t> out = decompress_lrs(in);
  fuzz::check(out == reference(in), "differs from the token-by-token reading");
  if (size >= 4) {
    std::uint32_t target = 0;
    std::memcpy(&target, data, 4);
    fuzz::check(out.size() <= target, "decompressed past the announced size");
  }
  return 0;
}
