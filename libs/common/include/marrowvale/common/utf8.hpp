#pragma once

// UTF-8 as names and user text arrive: well-formed sequences only (no overlong forms, surrogates
// or values above U+10FFFF), read byte by byte so that any input is safe to walk.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace marrowvale::utf8 {

// Length of the sequence that lead byte `b` starts and the range its second byte must fall in;
// length 0 for a byte that cannot start one.
struct Lead {
  std::size_t length;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
};
constexpr Lead lead(unsigned char b) {
  if (b < 0x80) return {1};
  if (b >= 0xC2 && b <= 0xDF) return {2};
  if (b == 0xE0) return {3, 0xA0};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3};
  if (b == 0xF0) return {4, 0x90};
  if (b >= 0xF1 && b <= 0xF3) return {4};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0};
}

// How many bytes at the front of `s` form the longest prefix of a well-formed sequence: the whole
// sequence when it is complete, else at least 1 (the maximal ill-formed subpart, or one bad byte).
// Nothing for an empty `s`. `complete` tells which of the two it is.
struct Step {
  std::size_t length;
  bool complete;
};
constexpr Step step(std::string_view s) {
  const Lead l = lead(static_cast<unsigned char>(s[0]));
  std::size_t good = l.length == 0 ? 0 : 1;
  while (good < l.length && good < s.size()) {
    const auto c = static_cast<unsigned char>(s[good]);
    const bool ok = good == 1 ? (c >= l.lo && c <= l.hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) break;
    ++good;
  }
  const bool complete = l.length != 0 && good == l.length;
  return {std::max<std::size_t>(good, 1), complete};
}

struct CodePoint {
  char32_t value;
  std::size_t length;
};

// The well-formed sequence at the front of `s`, or nothing.
constexpr std::optional<CodePoint> decode(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const Step st = step(s);
  if (!st.complete) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (st.length == 1) return CodePoint{b0, 1};
  constexpr unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t value = b0 & kLeadMask[st.length];
  for (std::size_t i = 1; i < st.length; ++i) value = (value << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return CodePoint{value, st.length};
}

constexpr bool is_valid(std::string_view s) {
  while (!s.empty()) {
    const Step st = step(s);
    if (!st.complete) return false;
    s.remove_prefix(st.length);
  }
  return true;
}

// Every ill-formed subpart becomes U+FFFD, so that names from any file system can be shown and
// compared as text.
inline std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Step st = step(s);
    if (st.complete) {
      out.append(s.substr(0, st.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    s.remove_prefix(st.length);
  }
  return out;
}

// Text read from a file, safe to show on a terminal: every control character (C0, DEL and C1) and
// every byte of an ill-formed sequence as `\xHH`, so that no file can move the cursor, recolour
// or overwrite what a command prints. Text longer than `max_bytes` keeps its start and its end
// around a visible "…", since the byte that makes a value wrong is often its last one.
inline std::string for_terminal(std::string_view s, std::size_t max_bytes = 40) {
  const auto append = [](std::string& out, std::string_view part) {
    constexpr std::string_view kHex = "0123456789abcdef";
    while (!part.empty()) {
      const Step st = step(part);
      const auto b0 = static_cast<unsigned char>(part[0]);
      const bool c1 = st.complete && st.length == 2 && b0 == 0xC2 && static_cast<unsigned char>(part[1]) < 0xA0;
      if (st.complete && !c1 && !(st.length == 1 && (b0 < 0x20 || b0 == 0x7F))) {
        out.append(part.substr(0, st.length));
      } else {
        for (const char c : part.substr(0, st.length)) {
          const auto b = static_cast<unsigned char>(c);
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        }
      }
      part.remove_prefix(st.length);
    }
  };
  max_bytes = std::max<std::size_t>(max_bytes, 4);
  std::string out;
  if (s.size() <= max_bytes) {
    append(out, s);
    return out;
  }
  // Cut on sequence boundaries so that a well-formed character is never shown as escaped halves.
  const std::size_t tail_bytes = std::max<std::size_t>(max_bytes / 4, 1);
  std::size_t head = 0;
  while (head < s.size()) {
    const std::size_t next = head + step(s.substr(head)).length;
    if (next > max_bytes - tail_bytes) break;
    head = next;
  }
  std::size_t tail = s.size() - tail_bytes;
  for (std::size_t back = 0; back < 3 && tail > head && (static_cast<unsigned char>(s[tail]) & 0xC0) == 0x80; ++back) {
    --tail;
  }
  append(out, s.substr(0, head));
  out += "\u2026";
  append(out, s.substr(tail));
  return out;
}

}  // namespace marrowvale::utf8
