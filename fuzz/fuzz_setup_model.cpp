// The setup model reader over arbitrary payloads: it must fail cleanly or read a record that
// encodes and reads back unchanged.

#include <cstdint>

#include "marrowvale/dat/setup_model.hpp"
#include "marrowvale/datwriter/encode.hpp"
#include "support.hpp"

using namespace marrowvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_round_trip(fuzz::bytes(data, size), fuzz::cursor_reader<SetupModel>(),
                         [](const SetupModel& v) { return encode(v); });
  return 0;
}
