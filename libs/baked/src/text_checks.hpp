#pragma once

// The checks of the text forms the bake writes, shared by the readers of its files.

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "marrowvale/common/error.hpp"
#include "marrowvale/common/utf8.hpp"

namespace marrowvale::baked_text {

constexpr bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
constexpr bool is_hex_lower(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
constexpr bool is_hex_upper(char c) { return is_digit(c) || (c >= 'A' && c <= 'F'); }

// Spelled out rather than std::all_of over a function pointer, which the compiler does not inline
// and which is called for every value of every line.
template <bool (*Pred)(char)>
constexpr bool all_are(std::string_view text) {
  for (const char c : text) {
    if (!Pred(c)) return false;
  }
  return true;
}

// "0" or digits without a leading zero, as the bake writes every count and index.
inline std::optional<std::uint64_t> plain_decimal(std::string_view text) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  if (!all_are<is_digit>(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0x" and exactly `digits` upper-case hexadecimal digits.
inline std::optional<std::uint32_t> upper_hex_id(std::string_view text, std::size_t digits) {
  if (text.size() != 2 + digits || !text.starts_with("0x")) return std::nullopt;
  if (!all_are<is_hex_upper>(text.substr(2))) return std::nullopt;
  std::uint32_t value = 0;
  std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
  return value;
}

// -?(0|[1-9][0-9]*)\.[0-9]{6}: the bake's fixed six-decimal form.
inline bool is_fixed6(std::string_view t) {
  if (t.starts_with('-')) t.remove_prefix(1);
  const std::size_t point = t.find('.');
  if (point == std::string_view::npos || point == 0 || t.size() - point - 1 != 6) return false;
  const std::string_view whole = t.substr(0, point);
  if (whole.size() > 1 && whole[0] == '0') return false;
  return all_are<is_digit>(whole) && all_are<is_digit>(t.substr(point + 1));
}

// A value from the file as a message may quote it: bounded, and harmless to a terminal.
inline std::string unexpected_text(std::string_view s) { return utf8::for_terminal(s, 40); }

// Reads until `buf` is full or the file ends; the number of bytes read.
inline Result<std::size_t> read_some(int fd, char* buf, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
}


}  // namespace marrowvale::baked_text
