#include "fixed6.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstring>
#include <string_view>

namespace marrowvale {

namespace {

__extension__ typedef unsigned __int128 U128;

// Digits are assembled in machine words whose first byte in memory is the first character.
static_assert(std::endian::native == std::endian::little);

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// What comes before each value of a placement line: the separator, the quoted key and the colon,
// and for `obj_id` the opening quote and "0x" of its value. Made from the format's one list of keys.
struct Piece {
  std::array<char, 24> text{};
  std::size_t size = 0;
  constexpr void add(std::string_view more) {
    for (const char c : more) text[size++] = c;
  }
  std::string_view view() const { return {text.data(), size}; }
};

constexpr std::array<Piece, kPlacementKeys.size()> kPieces = [] {
  std::array<Piece, kPlacementKeys.size()> pieces{};
  for (std::size_t i = 0; i < kPlacementKeys.size(); ++i) {
    pieces[i].add(i == 0 ? "{\"" : i == 1 ? "\",\"" : ",\"");
    pieces[i].add(kPlacementKeys[i]);
    pieces[i].add(i == 0 ? "\":\"0x" : "\":");
  }
  return pieces;
}();

template <std::size_t I>
char* put_key(char* out) {
  constexpr Piece piece = kPieces[I];
  std::memcpy(out, piece.text.data(), piece.size);
  return out + piece.size;
}

void put_word(char* out, std::uint32_t word) { std::memcpy(out, &word, sizeof word); }
void put_word(char* out, std::uint64_t word) { std::memcpy(out, &word, sizeof word); }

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

// 0 to 999 as three zero-padded digits in the low three bytes and, in the top byte, how many of
// them a number without leading zeros keeps. Nearly every number of a placement line is a few
// such groups, so one look-up replaces a chain of divisions.
constexpr auto kTriples = [] {
  std::array<std::uint32_t, 1000> triples{};
  for (std::uint32_t i = 0; i < 1000; ++i) {
    const std::uint32_t significant = 1 + static_cast<std::uint32_t>(i >= 10) + static_cast<std::uint32_t>(i >= 100);
    triples[i] = ('0' + i / 100) | ('0' + i / 10 % 10) << 8 | ('0' + i % 10) << 16 | significant << 24;
  }
  return triples;
}();

constexpr std::uint32_t kTripleDigits = 0xFFFFFF;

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

// Up to three digits without a branch on how many: the padded digits are shifted so that the
// leading zeros fall off, and all four bytes are stored; the bytes past the number are
// overwritten by what follows it.
char* put_below_1000(char* out, std::uint32_t v) {
  const std::uint32_t triple = kTriples[v];
  const std::uint32_t digits = triple >> 24;
  put_word(out, triple >> (8 * (3 - digits)));
  return out + digits;
}

// Counts and indices are nearly always tiny; the rare large one takes the loop.
char* put_count(char* out, std::uint32_t v) { return v < 1000 ? put_below_1000(out, v) : put_decimal(out, v); }

// Eight upper-case hexadecimal digits. The nibbles are spread one to a byte, least significant
// first, and turned into characters all at once: '0' + d, plus 7 more where d >= 10 (there
// d + 6 carries into the byte's bit 4), so that 10 lands on 'A'.
char* put_hex8(char* out, std::uint32_t v) {
  std::uint64_t x = v;
  x = (x | x << 16) & 0x0000FFFF0000FFFF;
  x = (x | x << 8) & 0x00FF00FF00FF00FF;
  x = (x | x << 4) & 0x0F0F0F0F0F0F0F0F;
  const std::uint64_t letters = ((x + 0x0606060606060606) >> 4) & 0x0101010101010101;
  put_word(out, std::byteswap(x + 0x3030303030303030 + 7 * letters));
  return out + 8;
}

// A value of exactly mantissa * 2^-k in micro-units (mantissa * 10^6 / 2^k), rounded half to
// even, for k in [1, 63]. Adding just under one half, plus one when the truncated quotient is
// odd, carries into the quotient exactly when it has to round up: past one half always, at one
// half only from odd. No branch, as the outcome is anybody's guess. All on integers, so the
// rounding sees the true binary value rather than a decimal approximation of it; the scaled
// mantissa is below 2^44, so the sum cannot overflow.
std::uint64_t micros_of(std::uint64_t mantissa, std::uint32_t k) {
  const std::uint64_t scaled = mantissa * 1'000'000;
  const std::uint64_t odd = (scaled >> k) & 1;
  const std::uint64_t below_half = (std::uint64_t{1} << (k - 1)) - 1;
  return (scaled + below_half + odd) >> k;
}

// Micro-units as the whole part, a point and six decimals. The point and the decimals are built
// in one word from two padded triples and stored at once; its eighth byte is overwritten by what
// follows.
char* put_micros(char* out, std::uint64_t micros) {
  const std::uint64_t whole = micros / 1'000'000;
  const auto frac = static_cast<std::uint32_t>(micros - whole * 1'000'000);
  out = whole < 1000 ? put_below_1000(out, static_cast<std::uint32_t>(whole)) : put_decimal(out, whole);
  const std::uint32_t high = kTriples[frac / 1000] & kTripleDigits;
  const std::uint32_t low = kTriples[frac % 1000];
  put_word(out, std::uint64_t{'.'} | std::uint64_t{high} << 8 | std::uint64_t{low} << 32);
  return out + 7;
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

// The common case, without data-dependent branches: a normal value between 2^-40 and 2^23, so
// the scaled mantissa fits in 64 bits and the shift is in [1, 63]. Inlined into the line writer,
// which calls it eight times.
inline char* put_fixed6(char* out, float value) {
  const auto raw = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t biased_exponent = (raw >> 23) & 0xFF;
  if (biased_exponent - 87u <= 149u - 87u) {
    *out = '-';
    out += raw >> 31;
    return put_micros(out, micros_of((raw & 0x7FFFFF) | 0x800000, 150 - biased_exponent));
  }
  return format_fixed6_general(out, value);
}

}  // namespace

char* format_fixed6(char* out, float value) { return put_fixed6(out, value); }

char* format_placement_line(char* out, const SceneryPlacement& p) {
  out = put_key<0>(out);
  out = put_hex8(out, p.obj_id);
  out = put_key<1>(out);
  out = put_fixed6(out, p.x);
  out = put_key<2>(out);
  out = put_fixed6(out, p.y);
  out = put_key<3>(out);
  out = put_fixed6(out, p.z);
  out = put_key<4>(out);
  out = put_fixed6(out, p.qw);
  out = put_key<5>(out);
  out = put_fixed6(out, p.qx);
  out = put_key<6>(out);
  out = put_fixed6(out, p.qy);
  out = put_key<7>(out);
  out = put_fixed6(out, p.qz);
  out = put_key<8>(out);
  out = put_fixed6(out, p.scale);
  out = put_key<9>(out);
  out = put_count(out, p.source_cell_x);
  out = put_key<10>(out);
  out = put_count(out, p.source_cell_y);
  out = put_key<11>(out);
  out = put_count(out, p.source_obj_idx);
  return put(out, "}\n");
}

std::string placement_line(const SceneryPlacement& placement) {
  char buf[kMaxPlacementLineBytes];
  return std::string(buf, format_placement_line(buf, placement));
}

std::string placement_file_name(std::uint16_t landblock) {
  return fmt::format("0x{:04X}{}", landblock, kPlacementFileSuffix);
}

std::string sidecar_file_name(std::uint16_t landblock) {
  return fmt::format("0x{:04X}{}{}", landblock, kPlacementFileSuffix, kSidecarSuffix);
}

std::optional<std::uint16_t> landblock_of_placement_file(std::string_view name) {
  // "0x" and four upper-case digits: the one spelling the bake writes.
  if (name.size() != 6 + kPlacementFileSuffix.size() || !name.ends_with(kPlacementFileSuffix)) return std::nullopt;
  if (name[0] != '0' || name[1] != 'x') return std::nullopt;
  std::uint16_t id = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    const char c = name[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    id = static_cast<std::uint16_t>((id << 4) | digit);
  }
  return id;
}

}  // namespace marrowvale
