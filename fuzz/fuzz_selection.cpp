// The user's hexadecimal numbers and `--landblocks` selections. For ASCII text the number reader
// is checked against a small independent reading of the same rule, and a selection against the
// ids that reading gives. The first byte picks the entry point: a number, a selection, or a list
// file holding the rest of the input.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "selection.hpp"
#include "support.hpp"

using namespace marrowvale;

namespace {

// Every input ends in one of three checks, and a broken property aborts through fuzz::check. The
// number and selection checks compute what they expect with reference_hex, whose Expected carries
// either a value or the cause text, and compare it with the parser's answer. Both leave non-ASCII
// text out of that comparison. The list check has no such reference: it writes the bytes to a
// per-process file and only bounds how many ids come back.
struct Expected {
  std::optional<std::uint32_t> value;
  std::string_view cause;  // when there is no value
};

bool is_ascii(std::string_view s) {
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up are negative, so without the cast this test would
    // miss them.
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

std::string_view trim_ascii(std::string_view s) {
  const auto space = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Prefixes may repeat, but lower-case ones go first: "0x0X1F" reads as 0x1F, while "0X0x1F" keeps
// "0x1F" and fails at the x.
Expected reference_hex(std::string_view text) {
  std::string_view s = trim_ascii(text);
  while (s.starts_with("0x")) s.remove_prefix(2);
  while (s.starts_with("0X")) s.remove_prefix(2);
  if (s.empty()) return {std::nullopt, "cannot parse integer from empty string"};
  // One plus may follow the prefix. A lone "+" is then an invalid digit, not an empty string.
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return {std::nullopt, "invalid digit found in string"};
  std::uint64_t value = 0;
  for (char ch : s) {
    int digit = -1;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    if (digit < 0) return {std::nullopt, "invalid digit found in string"};
    value = value * 16 + static_cast<unsigned>(digit);
    // Testing after each digit keeps value within 36 bits, and makes "1FFFFFFFFg" too large before
    // its g is seen.
    if (value > 0xFFFFFFFFu) return {std::nullopt, "number too large to fit in target type"};
  }
  return {static_cast<std::uint32_t>(value), {}};
}

void check_number(std::string_view text) {
  const auto got = parse_hex_u32(text);
  if (!got) {
    fuzz::check(got.error().message().starts_with("parse hex u32 `"), "a number error without its context");
    // This also keeps the chain()[1] lookup below in range.
    fuzz::check(got.error().chain().size() == 2, "a number error without exactly one cause");
    (void)got.error().report();
  }
  if (!is_ascii(text)) return;
  const Expected want = reference_hex(text);
  fuzz::check(got.has_value() == want.value.has_value(), "the number reader accepts differently");
  if (got) {
    fuzz::check(*got == *want.value, "the number reader reads another value");
  } else {
    fuzz::check(got.error().chain()[1] == want.cause, "the number reader gives another cause");
  }
}

void check_selection(std::string_view text) {
  const std::string_view selection = trim_ascii(text);
  if (!is_ascii(text) || selection.starts_with('@')) return;  // list files are fuzzed on their own
  const auto got = parse_selection(text);
  if (!got) (void)got.error().report();

  const std::size_t dots = selection.find("..");
  if (dots == std::string_view::npos) {
    const Expected one = reference_hex(selection);
    const bool ok = one.value && *one.value <= 0xFFFF;
    fuzz::check(got.has_value() == ok, "a single id is accepted differently");
    if (ok) fuzz::check(got->size() == 1 && (*got)[0] == *one.value, "a single id reads as another list");
    return;
  }
  const Expected lo = reference_hex(selection.substr(0, dots));
  const Expected hi = reference_hex(selection.substr(dots + 2));
  // A range is a rectangle, so each byte must ascend by itself: 0x0105..0x0203 ascends as a number
  // but fails, since 05 is above 03.
  const bool ok = lo.value && hi.value && *hi.value >= *lo.value && *hi.value <= 0xFFFF &&
                  (*hi.value >> 8) >= (*lo.value >> 8) && (*hi.value & 0xFF) >= (*lo.value & 0xFF);
  fuzz::check(got.has_value() == ok, "a range is accepted differently");
  if (!ok) return;
  const std::uint32_t lx = *lo.value >> 8, ly = *lo.value & 0xFF, hx = *hi.value >> 8, hy = *hi.value & 0xFF;
  // 0x0102..0x0203 gives 2 * 2 = 4 ids: 0102, 0103, 0202, 0203. Checking the length first keeps
  // the indexing below in bounds.
  fuzz::check(got->size() == (hx - lx + 1) * (hy - ly + 1), "a range has another length");
  std::size_t i = 0;
  for (std::uint32_t x = lx; x <= hx; ++x) {
    for (std::uint32_t y = ly; y <= hy; ++y) {
      fuzz::check((*got)[i++] == x * 256 + y, "a range lists its ids in another order");
    }
  }
}

void check_list_file(std::string_view contents) {
  static const std::string path = [] {
    std::string p = "/tmp/fuzz-landblock-list-" + std::to_string(::getpid());
    // Registered once, with the static. The handler rebuilds the name because it cannot capture,
    // and the static string is destroyed before it runs.
    std::atexit([] { ::unlink(("/tmp/fuzz-landblock-list-" + std::to_string(::getpid())).c_str()); });
    return p;
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  fuzz::check(f != nullptr, "create the list file");
  std::fwrite(contents.data(), 1, contents.size(), f);
  std::fclose(f);
  const auto got = parse_selection("@" + path);
  if (!got) {
    (void)got.error().report();
    return;
  }
  std::size_t lines = 0;
  for (char ch : contents) lines += ch == '\n';
  // The extra one allows for a last line without a line feed: "1\n2" has one feed but two lines.
  fuzz::check(got->size() <= lines + 1, "a list file yields more ids than it has lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no selector byte to read.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      check_number(text);
      break;
    case 1:
      check_selection(text);
      break;
    default:
      check_list_file(text);
      break;
  }
  return 0;
}
