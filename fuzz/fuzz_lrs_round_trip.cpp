// The archive writer's compressor against the reader's decompressor: whatever the writer
// compresses must come back unchanged.

#include <cstdint>
#include <vector>

#include "marrowvale/dat/utils.hpp"
#include "marrowvale/datwriter/archive_writer.hpp"
#include "support.hpp"

using namespace marrowvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> raw(data, data + size);
  const std::vector<std::uint8_t> packed = compress_lrs(raw);
  fuzz::check(decompress_lrs(packed) == raw, "compressed bytes do not decompress to the original");
  return 0;
}
