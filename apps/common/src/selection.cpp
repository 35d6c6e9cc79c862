/*
 * Turns the text of a landblock selection into a list of 16-bit ids, with x in the high byte and y
 * in the low byte. parse_selection trims the text and picks one of three forms: a list file, a
 * rectangle or a single id. Each form reads its numbers through parse_hex_u32, which works in 32
 * bits, so each then checks for itself that the value fits 16. The first bad number fails the
 * whole selection; no partial list is returned.
 */
#include "selection.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "marrowvale/common/utf8.hpp"

namespace marrowvale {

namespace {

constexpr std::string_view kEmptyInteger = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kNarrowing = "out of range integral type conversion attempted";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Zero-width characters such as U+200B are not in the set, so next to a number they are refused as
// invalid digits.
bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

Error integer_error(std::string_view trimmed, std::string_view cause) {
  return Error(ErrorKind::InvalidArgument, std::string(cause)).context(fmt::format("parse hex u32 `{}`", trimmed));
}

Error narrowing_error(std::string message) {
  return Error(ErrorKind::InvalidArgument, std::string(kNarrowing)).context(std::move(message));
}

// Far above a list of every landblock with a comment on each line, far below what a device or a
// stray file named by mistake could feed a reader that never stops.
constexpr std::size_t kMaxListBytes = 16 * 1024 * 1024;

// The whole file as bytes, or the operating system's error, or that it is longer than a list can
// be. Read in pieces rather than sized by stat, so that a pipe (`@/dev/stdin`) works too.
Result<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::string bytes;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data came; nothing is lost by trying again.
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int code = errno;
      ::close(fd);
      return std::unexpected(os_error(code));
    }
    if (n == 0) break;
    // Checked before appending, so the text never grows past the limit; a file of exactly 16777216
    // bytes still passes.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxListBytes) {
      ::close(fd);
      return std::unexpected(Error(ErrorKind::InvalidArgument, fmt::format("longer than {} bytes", kMaxListBytes)));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Result<std::vector<std::uint16_t>> parse_list_file(std::string_view path) {
  const auto read_error = [&](Error cause) {
    return std::move(cause).context(fmt::format("read landblock list `{}`", path));
  };
  auto bytes = read_file(std::string(path));
  if (!bytes) return std::unexpected(read_error(std::move(bytes).error()));
  // The whole file is checked before any line is parsed, so a bad byte is refused even inside a
  // comment.
  if (!utf8::is_valid(*bytes)) return std::unexpected(read_error(Error(ErrorKind::InvalidArgument, std::string(kNotUtf8))));

  std::vector<std::uint16_t> ids;
  std::string_view rest = *bytes;
  // The counter also advances on blank and comment lines, so the number in an error is the line's
  // place in the file. A file with no ids gives an empty list, not an error.
  for (std::size_t number = 1; !rest.empty(); ++number) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    line = trim_unicode_whitespace(line);
    // A "#" starts a comment only at the front of the trimmed line: "0xA9B4 # home" goes to the
    // hex reader whole and fails at the space.
    if (line.empty() || line.front() == '#') continue;
    auto value = parse_hex_u32(line);
    if (!value) {
      return std::unexpected(std::move(value.error()).context(fmt::format("landblock list `{}` line {}", path, number)));
    }
    if (*value > 0xFFFF) {
      return std::unexpected(
          narrowing_error(fmt::format("landblock id `{}` is wider than 16 bits — expected packed key", line)));
    }
    ids.push_back(static_cast<std::uint16_t>(*value));
  }
  return ids;
}

Result<std::vector<std::uint16_t>> parse_range(std::string_view low_text, std::string_view high_text) {
  auto low = parse_hex_u32(low_text);
  if (!low) return std::unexpected(std::move(low.error()));
  auto high = parse_hex_u32(high_text);
  if (!high) return std::unexpected(std::move(high.error()));
  if (*high < *low) {
    return std::unexpected(
        Error(ErrorKind::InvalidArgument, fmt::format("--landblocks range high `0x{:X}` is below low `0x{:X}`", *high, *low)));
  }
  // The width check has to precede the split into x and y, because a wider value shifted right by
  // 8 would give an x above 0xFF.
  for (const std::uint32_t bound : {*low, *high}) {
    if (bound > 0xFFFF) {
      return std::unexpected(narrowing_error(fmt::format("range bound `0x{:X}` is wider than 16 bits", bound)));
    }
  }
  const unsigned low_x = *low >> 8, low_y = *low & 0xFF;
  const unsigned high_x = *high >> 8, high_y = *high & 0xFF;
  // Numeric order alone does not make a rectangle: 0xA3BA..0xA4AE ascends, yet its y falls from
  // 0xBA to 0xAE.
  if (high_x < low_x || high_y < low_y) {
    return std::unexpected(Error(ErrorKind::InvalidArgument, fmt::format("--landblocks rectangle: hi=(0x{:X},0x{:X}) must dominate lo=(0x{:X},0x{:X})",
                                             high_x, high_y, low_x, low_y)));
  }
  std::vector<std::uint16_t> ids;
  // Both ends are included: 0xA3AE..0xAFBA spans 13 values of x and 13 of y, so 169 ids. The full
  // range needs 65536.
  ids.reserve(std::size_t{high_x - low_x + 1} * (high_y - low_y + 1));
  // The counters are wider than a byte on purpose of termination: an 8-bit y could never exceed a
  // high_y of 0xFF.
  for (unsigned x = low_x; x <= high_x; ++x) {
    for (unsigned y = low_y; y <= high_y; ++y) ids.push_back(static_cast<std::uint16_t>(x << 8 | y));
  }
  return ids;
}

}  // namespace

// The result is a view into the caller's text and lives only as long as that does.
std::string_view trim_unicode_whitespace(std::string_view text) {
  while (true) {
    const auto c = utf8::decode(text);
    if (!c || !is_unicode_whitespace(c->value)) break;
    text.remove_prefix(c->length);
  }
  while (!text.empty()) {
    // Step back to the lead byte of the last sequence; a stray continuation byte stops the trim.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto c = utf8::decode(text.substr(start));
    // The decoded character must end exactly at the end of the text. U+3000 is the bytes E3 80 80,
    // so start moves back two and all three go; for "A" followed by a stray 80, the character at
    // start ends too early and the trim stops.
    if (!c || start + c->length != text.size() || !is_unicode_whitespace(c->value)) break;
    text.remove_suffix(c->length);
  }
  return text;
}


Result<std::uint32_t> parse_hex_u32(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  std::string_view digits = trimmed;
  // Lower-case prefixes go first, then upper-case ones: "0X0x1F" keeps its "0x" and fails.
  while (digits.starts_with("0x")) digits.remove_prefix(2);
  while (digits.starts_with("0X")) digits.remove_prefix(2);

  // Reached by a blank text and by a bare prefix such as "0x".
  if (digits.empty()) return std::unexpected(integer_error(trimmed, kEmptyInteger));
  // The sign comes after the prefixes: "0x+1F" is 31, while "+0x1F" fails at its "x".
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(integer_error(trimmed, kInvalidDigit));
  }

  std::uint32_t value = 0;
  for (const char ch : digits) {
    unsigned digit = 0;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<unsigned>(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
      digit = static_cast<unsigned>(ch - 'a' + 10);
    } else if (ch >= 'A' && ch <= 'F') {
      digit = static_cast<unsigned>(ch - 'A' + 10);
    } else {
      return std::unexpected(integer_error(trimmed, kInvalidDigit));
    }
    // Tests before multiplying, since the unsigned product would wrap silently. With value
    // 0x0FFFFFFF and digit 15 the limit is 0x0FFFFFFF, so 0xFFFFFFFF is accepted; with value
    // 0x10000000 any further digit is refused. Leading zeros do no harm.
    if (value > (0xFFFFFFFFu - digit) / 16) return std::unexpected(integer_error(trimmed, kTooLarge));
    value = value * 16 + digit;
  }
  return value;
}

Result<std::vector<std::uint16_t>> parse_selection(std::string_view text) {
  const std::string_view selection = trim_unicode_whitespace(text);
  // Must be tested before "..", because a path may contain it, as in "@../list.txt".
  if (selection.starts_with('@')) return parse_list_file(selection.substr(1));
  if (const std::size_t dots = selection.find(".."); dots != std::string_view::npos) {
    // Splits at the first "..". An open end such as "..0xA9B4" leaves one side empty, which the
    // hex reader refuses.
    return parse_range(selection.substr(0, dots), selection.substr(dots + 2));
  }
  auto id = parse_hex_u32(selection);
  if (!id) return std::unexpected(std::move(id.error()));
  if (*id > 0xFFFF) return std::unexpected(narrowing_error(fmt::format("landblock id `{}` is wider than 16 bits", selection)));
  return std::vector<std::uint16_t>{static_cast<std::uint16_t>(*id)};
}

}  // namespace marrowvale
