// The graphics object reader, with both of its BSP trees over arbitrary payloads: it must fail cleanly or read a record
// that encodes and reads back unchanged.

#include <cstdint>

#include "marrowvale/dat/gfx_obj.hpp"
#include "marrowvale/datwriter/encode.hpp"
#include "support.hpp"

using namespace marrowvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_round_trip(fuzz::bytes(data, size), fuzz::cursor_reader<GfxObj>(),
                         [](const GfxObj& v) { return encode(v); });
  return 0;
}
