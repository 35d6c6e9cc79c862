#pragma once

// Text forms of placement values, written straight into a caller's character buffer so that the
// per-line hot path never allocates.

#include <cstddef>
#include <cstdint>

#include "marrowvale/baked/format.hpp"
#include "marrowvale/stravik/placement.hpp"

namespace marrowvale {

// Longest fixed six-decimal number: "-" + 39 integer digits of FLT_MAX + "." + 6 digits.
inline constexpr std::size_t kMaxFixed6Length = 47;

// The exact binary value rounded to six decimals, ties to even, never in exponent form; zero of
// either sign is "0.000000", a negative value that rounds to zero keeps its "-"; NaN, inf, -inf.
// Returns the end of the text. `out` must hold kMaxFixed6Length characters: digits are stored a
// word at a time, so bytes past the returned end, up to that length, may be overwritten.
char* format_fixed6(char* out, float value);

}  // namespace marrowvale
