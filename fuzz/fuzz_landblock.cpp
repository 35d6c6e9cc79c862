// The terrain and object readers of a landblock over arbitrary payloads.

#include <cstdint>
#include <span>

#include "marrowvale/dat/landblock.hpp"
#include "marrowvale/datwriter/encode.hpp"
#include "support.hpp"

using namespace marrowvale;

namespace {

template <class T>
DatResult<T> read(std::span<const std::uint8_t> in) {
  auto r = T::unpack(in);
  if (!r) {
    (void)r.error().to_string();
    (void)r.error().cause();
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto in = fuzz::bytes(data, size);
  const auto encode_any = [](const auto& v) { return encode(v); };
  fuzz::check_round_trip(in, read<CellLandblock>, encode_any);
  fuzz::check_round_trip(in, read<LandblockInfo>, encode_any);
  // Exactly 251 bytes are required; the padding byte is optional.
  fuzz::check(CellLandblock::unpack(in).has_value() == (size >= 251), "CellLandblock accepts by length alone");
  return 0;
}
