#pragma once

// Reading the user's hexadecimal numbers and the `--landblocks` selection.

#include <cstdint>
#include <string_view>
#include <vector>

#include "marrowvale/common/error.hpp"

namespace marrowvale {

// Unsigned hexadecimal, 32 bits: surrounding Unicode white space is ignored, any number of leading
// "0x" and then of "0X" prefixes are dropped, one optional "+" is allowed. Fails with
// "parse hex u32 `{trimmed text}`" caused by the integer reader's complaint.
Result<std::uint32_t> parse_hex_u32(std::string_view text);

// One id ("0xA9B4"), an inclusive rectangle ("0xA3AE..0xAFBA", x outer, y inner) or a list file
// ("@path", one id per line, "#" comments). The order is the selection's own: never sorted, never
// deduplicated.
Result<std::vector<std::uint16_t>> parse_selection(std::string_view text);

// `text` without leading and trailing Unicode white space. Bytes that are not valid UTF-8 count as
// ordinary characters.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace marrowvale
