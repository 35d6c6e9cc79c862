#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace marrowvale::detail {

// Float to integer the way the reference loader converts: NaN becomes 0 and out-of-range values
// stick at the nearest end, instead of the undefined behaviour of a plain cast.
inline std::int32_t saturate_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (v < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

inline std::uint64_t saturate_u64(double v) {
  if (std::isnan(v) || v <= 0.0) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace marrowvale::detail
