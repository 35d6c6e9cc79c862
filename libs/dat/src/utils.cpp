#include "marrowvale/dat/utils.hpp"

#include <algorithm>
#include <array>

namespace marrowvale {

namespace {

// Each back-reference is two stream bytes and yields at most 17 output bytes; literals yield one
// byte per stream byte. Reserving more than that would only let a damaged size field claim memory.
std::size_t max_lrs_output(std::size_t stream_len) { return stream_len / 2 * 17 + 17; }

}  // namespace

std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> stored) {
  if (stored.size() < 4) return {stored.begin(), stored.end()};
  const std::uint32_t target = static_cast<std::uint32_t>(stored[0]) | static_cast<std::uint32_t>(stored[1]) << 8 |
                               static_cast<std::uint32_t>(stored[2]) << 16 |
                               static_cast<std::uint32_t>(stored[3]) << 24;
  std::vector<std::uint8_t> out;
  if (target == 0) return out;
  const std::span<const std::uint8_t> stream = stored.subspan(4);
  out.reserve(std::min<std::size_t>(target, max_lrs_output(stream.size())));

  std::size_t at = 0;
  unsigned flags = 0;
  unsigned bit = 0;  // 0: the next token needs a fresh flag byte
  while (at < stream.size()) {
    if (bit == 0) {
      flags = stream[at++];
      bit = 0x80;
    }
    if ((flags & bit) == 0) {
      if (at >= stream.size()) break;
      out.push_back(stream[at++]);
    } else {
      if (stream.size() - at < 2) break;
      const unsigned b0 = stream[at];
      const unsigned b1 = stream[at + 1];
      at += 2;
      const std::size_t distance = b0 | ((b1 & 0xF0u) << 4);
      const unsigned length = (b1 & 0x0Fu) + 2;
      // A copy from an empty output has nothing to repeat; such a stream cannot come from an
      // encoder, so it ends decoding just like the end marker.
      if (distance == 0 || out.empty()) break;
      for (unsigned i = 0; i < length && out.size() < target; ++i) {
        const std::size_t n = out.size();
        out.push_back(distance > n ? out[0] : out[n - distance]);
      }
    }
    if (out.size() >= target) break;
    bit >>= 1;
  }
  return out;
}

BinResult<std::uint32_t> read_compressed_u32(Cursor& c) {
  auto b0 = c.read<std::uint8_t>();
  if (!b0) return std::unexpected(std::move(b0).error());
  if (*b0 < 0x80) return *b0;
  auto b1 = c.read<std::uint8_t>();
  if (!b1) return std::unexpected(std::move(b1).error());
  if ((*b0 & 0x40) == 0) return (static_cast<std::uint32_t>(*b0 & 0x3F) << 8) | *b1;
  auto low = c.read<std::uint16_t>();
  if (!low) return std::unexpected(std::move(low).error());
  return (static_cast<std::uint32_t>(*b0 & 0x3F) << 24) | (static_cast<std::uint32_t>(*b1) << 16) | *low;
}

BinResult<std::vector<std::uint32_t>> read_smart_vec(Cursor& c) {
  auto n = read_compressed_u32(c);
  if (!n) return std::unexpected(std::move(n).error());
  std::vector<std::uint32_t> out;
  out.reserve(capped_count(c, *n, sizeof(std::uint32_t)));
  for (std::uint32_t i = 0; i < *n; ++i) {
    auto v = c.read<std::uint32_t>();
    if (!v) return std::unexpected(std::move(v).error());
    out.push_back(*v);
  }
  return out;
}

namespace {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// The 0x80..0x9F row of windows-1252; every other byte is its own code point.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string decode_windows1252(std::span<const std::uint8_t> in) {
  std::string out;
  out.reserve(in.size() * 2);
  for (std::uint8_t b : in) append_utf8(out, b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : b);
  return out;
}

// Malformed input is replaced by one U+FFFD per maximal subpart: a byte that cannot continue the
// current sequence ends it and is then looked at again as a possible start.
std::string decode_utf8(std::span<const std::uint8_t> in) {
  std::string out;
  out.reserve(in.size());
  char32_t cp = 0;
  unsigned needed = 0;
  unsigned seen = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  std::size_t i = 0;
  while (i < in.size()) {
    const std::uint8_t b = in[i];
    if (needed == 0) {
      ++i;
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        append_utf8(out, kReplacement);
      }
      continue;
    }
    if (b < lower || b > upper) {
      cp = 0;
      needed = 0;
      seen = 0;
      lower = 0x80;
      upper = 0xBF;
      append_utf8(out, kReplacement);
      continue;  // the byte is examined again as a start byte
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen != needed) continue;
    append_utf8(out, cp);
    cp = 0;
    needed = 0;
    seen = 0;
  }
  if (needed != 0) append_utf8(out, kReplacement);
  return out;
}

std::string decode_utf16(std::span<const std::uint8_t> in, bool big_endian) {
  std::string out;
  out.reserve(in.size() * 3 / 2);
  char32_t lead_surrogate = 0;
  std::size_t i = 0;
  for (; i + 1 < in.size(); i += 2) {
    const char32_t unit = big_endian ? (char32_t{in[i]} << 8) | in[i + 1] : (char32_t{in[i + 1]} << 8) | in[i];
    if (lead_surrogate != 0) {
      const char32_t lead = lead_surrogate;
      lead_surrogate = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      append_utf8(out, kReplacement);  // unpaired lead; this unit is decoded on its own below
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // A dangling lead surrogate and an odd trailing byte together make one replacement.
  if (lead_surrogate != 0 || i < in.size()) append_utf8(out, kReplacement);
  return out;
}

std::string decode_text(std::span<const std::uint8_t> in) {
  if (in.size() >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF) return decode_utf8(in.subspan(3));
  if (in.size() >= 2 && in[0] == 0xFF && in[1] == 0xFE) return decode_utf16(in.subspan(2), false);
  if (in.size() >= 2 && in[0] == 0xFE && in[1] == 0xFF) return decode_utf16(in.subspan(2), true);
  return decode_windows1252(in);
}

}  // namespace

BinResult<std::string> read_pstring(Cursor& c, unsigned width) {
  std::uint64_t length = 0;
  switch (width) {
    case 1: {
      auto n = c.read<std::uint8_t>();
      if (!n) return std::unexpected(std::move(n).error());
      length = *n;
      break;
    }
    case 2: {
      auto n = c.read<std::uint16_t>();
      if (!n) return std::unexpected(std::move(n).error());
      length = *n;
      break;
    }
    case 4: {
      auto n = c.read<std::uint32_t>();
      if (!n) return std::unexpected(std::move(n).error());
      length = *n;
      break;
    }
    default:
      return std::unexpected(BinError::assertion(c.pos(), "Unsupported PString length size"));
  }
  if (length == 0) return std::string{};
  // Text that runs past the end is an end of data like any other short read, not a short byte run.
  if (c.remaining() < length) {
    c.set_pos(std::max<std::uint64_t>(c.pos(), c.size()));
    return std::unexpected(BinError::eof(c.pos()));
  }
  auto raw = c.bytes(length);
  if (!raw) return std::unexpected(std::move(raw).error());
  return decode_text(*raw);
}

}  // namespace marrowvale
