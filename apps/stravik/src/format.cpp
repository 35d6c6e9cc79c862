#include "format.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <string_view>

namespace marrowvale {

namespace {

__extension__ typedef unsigned __int128 U128;

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// "00" to "99": digits go out two at a time, which halves the divisions of every number.
constexpr auto kPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

void put_pair(char* out, unsigned v) { std::memcpy(out, kPairs.data() + 2 * v, 2); }

// Decimal digits of `v`, most significant first, no leading zeros ("0" for zero).
template <class U>
char* put_decimal(char* out, U v) {
  char tmp[40];
  char* p = tmp + sizeof tmp;
  while (v >= 100) {
    p -= 2;
    put_pair(p, static_cast<unsigned>(v % 100));
    v /= 100;
  }
  if (v >= 10) {
    p -= 2;
    put_pair(p, static_cast<unsigned>(v));
  } else {
    *--p = static_cast<char>('0' + static_cast<unsigned>(v));
  }
  return put(out, std::string_view(p, static_cast<std::size_t>(tmp + sizeof tmp - p)));
}

char* put_hex8(char* out, std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 7; i >= 0; --i) {
    out[i] = kDigits[v & 0xF];
    v >>= 4;
  }
  return out + 8;
}

// Up to three digits without a branch on how many: the digits are laid out in a word whose
// leading zero digits are shifted away, and all four bytes are stored; the bytes past the
// number are overwritten by what follows it.
char* put_below_1000(char* out, std::uint32_t v) {
  const std::uint32_t hundreds = v / 100;
  const std::uint32_t tens = v / 10 % 10;
  const std::uint32_t ones = v % 10;
  const std::uint32_t digits = static_cast<std::uint32_t>(v >= 10) + static_cast<std::uint32_t>(v >= 100) + 1;
  const std::uint32_t word = ('0' + hundreds) | ('0' + tens) << 8 | ('0' + ones) << 16;
  const std::uint32_t shifted = word >> (8 * (3 - digits));
  // Byte order matters: the first byte in memory is the first digit.
  const std::array<char, 4> bytes{static_cast<char>(shifted), static_cast<char>(shifted >> 8),
                                  static_cast<char>(shifted >> 16), static_cast<char>(shifted >> 24)};
  std::memcpy(out, bytes.data(), 4);
  return out + digits;
}

// A value of exactly mantissa * 2^-k in micro-units (mantissa * 10^6 / 2^k), rounded half to
// even, for k in [1, 63]; the rounding is arithmetic rather than a branch, as its outcome is
// anybody's guess. All on integers, so the rounding sees the true binary value rather than a
// decimal approximation of it.
std::uint64_t micros_of(std::uint64_t mantissa, std::uint32_t k) {
  const std::uint64_t scaled = mantissa * 1'000'000;
  const std::uint64_t micros = scaled >> k;
  const std::uint64_t rest = scaled & ((std::uint64_t{1} << k) - 1);
  const std::uint64_t half = std::uint64_t{1} << (k - 1);
  return micros + (static_cast<std::uint64_t>(rest > half) | (static_cast<std::uint64_t>(rest == half) & micros & 1));
}

// Micro-units as the whole part, a point and six decimals.
char* put_micros(char* out, std::uint64_t micros) {
  const std::uint64_t whole = micros / 1'000'000;
  out = whole < 1000 ? put_below_1000(out, static_cast<std::uint32_t>(whole)) : put_decimal(out, whole);
  *out++ = '.';
  const auto frac = static_cast<std::uint32_t>(micros % 1'000'000);
  put_pair(out, frac / 10'000);
  put_pair(out + 2, frac / 100 % 100);
  put_pair(out + 4, frac % 100);
  return out + 6;
}

// Every value, by the book: the fast path below covers the common ones.
char* format_fixed6_general(char* out, float value) {
  if (value != value) return put(out, "NaN");
  if (value == 0.0f) return put(out, "0.000000");
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const bool negative = (bits >> 31) != 0;
  const std::uint32_t biased = (bits >> 23) & 0xFF;
  if (biased == 0xFF) return put(out, negative ? "-inf" : "inf");
  if (negative) *out++ = '-';

  // The value is exactly mantissa * 2^exponent.
  const std::uint64_t mantissa = biased != 0 ? ((bits & 0x7FFFFF) | 0x800000) : (bits & 0x7FFFFF);
  const int exponent = biased != 0 ? static_cast<int>(biased) - 150 : -149;

  if (exponent >= 0) {
    // An integer; above 2^64 only for magnitudes no placement reaches.
    if (exponent <= 40) {
      out = put_decimal(out, mantissa << exponent);
    } else {
      out = put_decimal(out, static_cast<U128>(mantissa) << exponent);
    }
    return put(out, ".000000");
  }

  // mantissa * 10^6 < 2^44, so for k >= 64 the quotient is far below one half and rounds to zero.
  const int k = -exponent;
  return put_micros(out, k < 64 ? micros_of(mantissa, static_cast<std::uint32_t>(k)) : 0);
}

}  // namespace

char* format_fixed6(char* out, float value) {
  const auto raw = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t biased_exponent = (raw >> 23) & 0xFF;
  // The common case, without data-dependent branches: a normal value between 2^-63 and 2^23,
  // so the scaled mantissa fits in 64 bits and the shift is in [1, 63].
  if (biased_exponent - 87u <= 149u - 87u) {
    *out = '-';
    out += raw >> 31;
    return put_micros(out, micros_of((raw & 0x7FFFFF) | 0x800000, 150 - biased_exponent));
  }
  return format_fixed6_general(out, value);
}

char* format_placement_line(char* out, const SceneryPlacement& p) {
  out = put(out, R"({"obj_id":"0x)");
  out = put_hex8(out, p.obj_id);
  out = put(out, R"(","x":)");
  out = format_fixed6(out, p.x);
  out = put(out, R"(,"y":)");
  out = format_fixed6(out, p.y);
  out = put(out, R"(,"z":)");
  out = format_fixed6(out, p.z);
  out = put(out, R"(,"qw":)");
  out = format_fixed6(out, p.qw);
  out = put(out, R"(,"qx":)");
  out = format_fixed6(out, p.qx);
  out = put(out, R"(,"qy":)");
  out = format_fixed6(out, p.qy);
  out = put(out, R"(,"qz":)");
  out = format_fixed6(out, p.qz);
  out = put(out, R"(,"scale":)");
  out = format_fixed6(out, p.scale);
  out = put(out, R"(,"source_cell_x":)");
  out = put_decimal(out, p.source_cell_x);
  out = put(out, R"(,"source_cell_y":)");
  out = put_decimal(out, p.source_cell_y);
  out = put(out, R"(,"source_obj_idx":)");
  out = put_decimal(out, p.source_obj_idx);
  return put(out, "}\n");
}

}  // namespace marrowvale
