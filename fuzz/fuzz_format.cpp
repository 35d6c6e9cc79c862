// The six-decimal number writer against the C library's "%.6f" of the value widened to double,
// for every non-zero finite float; zero, NaN and the infinities have fixed texts of their own.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "fixed6.hpp"
#include "support.hpp"

using namespace marrowvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  float value = 0;
  std::memcpy(&value, data, 4);

  char got[kMaxFixed6Length + 16];
  std::memset(got, '\xAA', sizeof got);
  const char* end = format_fixed6(got, value);
  fuzz::check(end >= got && end <= got + kMaxFixed6Length, "more characters than kMaxFixed6Length");
  const std::string_view text(got, static_cast<std::size_t>(end - got));

  if (std::isnan(value)) {
    fuzz::check(text == "NaN", "NaN is not written NaN");
  } else if (std::isinf(value)) {
    fuzz::check(text == (value > 0 ? "inf" : "-inf"), "an infinity is not written inf or -inf");
  } else if (value == 0.0f) {
    fuzz::check(text == "0.000000", "a zero is not written 0.000000");
  } else {
    char want[kMaxFixed6Length + 16];
    const int n = std::snprintf(want, sizeof want, "%.6f", static_cast<double>(value));
    fuzz::check(n > 0 && text == std::string_view(want, static_cast<std::size_t>(n)), "differs from %.6f");
  }
  return 0;
}
