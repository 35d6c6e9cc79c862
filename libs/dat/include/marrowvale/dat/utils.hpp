#pragma once

// Primitives shared by several record formats, and the decompressor of flagged records.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "marrowvale/dat/binread.hpp"

namespace marrowvale {

// Never fails: a stream that ends early yields a shorter output.
std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> stored);

BinResult<std::uint32_t> read_compressed_u32(Cursor& c);
BinResult<std::vector<std::uint32_t>> read_smart_vec(Cursor& c);
// `width` is the length prefix in bytes: 1, 2 or 4.
BinResult<std::string> read_pstring(Cursor& c, unsigned width);

}  // namespace marrowvale
