/*
 * Reads back what a bake left behind: the manifest, the names of the placement files and the
 * placements in them. Text is accepted only in the exact form the bake writes, so a value has one
 * spelling and anything else is an error. The parsers work on text alone and return a plain
 * reason; `read_manifest` adds the path to it and the placement reader the line number. Placement
 * files pass through one sliding buffer: `next_line` cuts a line out of it, refilling as needed,
 * and `next` has `parse_padded` decode that line in place.
 */
#include "marrowvale/bake/baked_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "fd.hpp"
#include "format.hpp"

namespace marrowvale {

// Both names for the longest placement line must hold one value; the build stops when one is
// changed alone.
static_assert(kMaxPlacementLineBytes == kMaxPlacementLineLength);

namespace {

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_hex_upper(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
// The cast makes characters below '0' wrap to large values ('/' gives 255), so one comparison
// checks both ends.
bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// "0" or digits without a leading zero, as the bake writes every count and index.
std::optional<std::uint64_t> plain_decimal(std::string_view text) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer text cannot fit. "0"
  // passes and "007" does not.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Twenty digits can still overflow, as 99999999999999999999 does; `from_chars` reports that
  // through `ec`.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0x" and exactly `digits` upper-case hexadecimal digits.
std::optional<std::uint32_t> upper_hex_id(std::string_view text, std::size_t digits) {
  if (text.size() != 2 + digits || !text.starts_with("0x")) return std::nullopt;
  if (!std::all_of(text.begin() + 2, text.end(), is_hex_upper)) return std::nullopt;
  std::uint32_t value = 0;
  // The result needs no check: the characters are known to be digits, and callers ask for 4 or 8
  // of them, which fit in 32 bits. Asking for more than 8 would break that.
  std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
  return value;
}

// -?(0|[1-9][0-9]*)\.[0-9]{6}: the bake's fixed six-decimal form.
bool is_fixed6(std::string_view t) {
  if (t.starts_with('-')) t.remove_prefix(1);
  const std::size_t point = t.find('.');
  // For "-12.500000" the sign is gone by now, the point is at 2 and 9 - 2 - 1 leaves six decimals.
  // ".500000" is refused for having no whole part.
  if (point == std::string_view::npos || point == 0 || t.size() - point - 1 != 6) return false;
  const std::string_view whole = t.substr(0, point);
  if (whole.size() > 1 && whole[0] == '0') return false;
  return std::all_of(whole.begin(), whole.end(), is_digit) && std::all_of(t.begin() + point + 1, t.end(), is_digit);
}

std::string_view unexpected_text(std::string_view s) { return s.size() > 40 ? s.substr(0, 40) : s; }

// Opens `path` for reading only when it is a regular file: what `stat` finds decides before the
// open (so a FIFO or a device is never opened), and the descriptor is checked again after it, in
// case the name was replaced in between.
Result<UniqueFd> open_regular(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error("not a regular file"));
  // Should the name have become a FIFO since the `stat`, O_NONBLOCK keeps the open from waiting
  // for a writer; O_NOCTTY keeps a terminal from becoming the controlling one.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(os_error());
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error("not a regular file"));
  return fd;
}

// Reads until `buf` is full or the file ends; the number of bytes read.
Result<std::size_t> read_some(int fd, char* buf, std::size_t size) {
  // Only an interrupted read is repeated. The first successful one returns, possibly with fewer
  // bytes than asked for, so callers come back for more; 0 means the end of the file as long as
  // `size` is not 0.
  while (true) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(os_error());
  }
}

// The order is part of the format, and `parse_padded` picks its rule by position: 0 is the id, 1
// to 8 are fixed-point numbers and 9 to 11 are plain integers.
constexpr std::array<std::string_view, 12> kKeys{"obj_id", "x",     "y",             "z",
                                                 "qw",     "qx",    "qy",            "qz",
                                                 "scale",  "source_cell_x", "source_cell_y", "source_obj_idx"};

// The value texts of a line in the bake's own layout, {"obj_id":V,"x":V,…}, or the reason it is
// not in that layout. Only the layout is read here: the JSON parser decides what the values are.
std::expected<std::array<std::string_view, 12>, std::string> layout_values(std::string_view line) {
  // These are views into `line`, so they last no longer than its bytes. The text of `obj_id` keeps
  // its quotes.
  std::array<std::string_view, 12> values;
  if (!line.starts_with('{')) return std::unexpected(std::string("not an object"));
  line.remove_prefix(1);
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const std::string_view key = kKeys[i];
    // The 3 counts two quotes and a colon, so `"x":` takes 4 bytes. Testing the length first keeps
    // `line[0]` from being read on an empty rest.
    if (line.size() < key.size() + 3 || line[0] != '"' || line.substr(1, key.size()) != key ||
        line.substr(1 + key.size(), 2) != "\":") {
      return std::unexpected(fmt::format("key {} is not `{}`", i + 1, key));
    }
    line.remove_prefix(key.size() + 3);
    const std::size_t stop = line.find_first_of(",}");
    const bool last = i + 1 == kKeys.size();
    // The closing brace must follow the twelfth value and no earlier one: a brace too soon means a
    // key is missing, a comma after the last means there is one too many.
    if (stop == std::string_view::npos || (line[stop] == '}') != last) {
      return std::unexpected(last ? std::string("more keys than a placement has")
                                  : fmt::format("key {} is not `{}`", i + 2, kKeys[i + 1]));
    }
    values[i] = line.substr(0, stop);
    line.remove_prefix(stop + 1);
  }
  if (!line.empty()) return std::unexpected(std::string("more after the object"));
  return values;
}

// The placement in `line`, whose bytes are followed by at least simdjson's padding of readable memory.
std::expected<SceneryPlacement, std::string> parse_padded(simdjson::dom::parser& parser, std::string_view line,
                                                          std::size_t capacity) {
  auto fail = [](std::string what) { return std::unexpected(std::move(what)); };
  // The bake writes neither blanks nor escapes, and JSON would otherwise accept both.
  for (const char c : line) {
    // One comparison per byte for the common case: every byte the bake writes is above the space.
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\') return fail(c == '\\' ? "has an escape" : "has a blank");
  }
  simdjson::dom::object object;
  // simdjson may read up to its padding past the end of the text. The `false` below stops it from
  // making a padded copy, so the room has to be there already.
  if (capacity < line.size() + simdjson::SIMDJSON_PADDING) return fail("not JSON (no room to parse)");
  if (auto e = parser.parse(line.data(), line.size(), false).get_object().get(object)) {
    return fail(fmt::format("not a JSON object ({})", simdjson::error_message(e)));
  }
  // The parsed values alone would not do: JSON also allows other key orders and other spellings of
  // a number, such as 1.5e0 for 1.500000.
  const auto texts = layout_values(line);
  if (!texts) return fail(texts.error());

  SceneryPlacement p;
  float* const floats[] = {&p.x, &p.y, &p.z, &p.qw, &p.qx, &p.qy, &p.qz, &p.scale};
  std::size_t index = 0;
  // Fields come in document order, and `layout_values` has matched the key names in that order, so
  // `index` pairs each parsed value with its raw text.
  for (const simdjson::dom::key_value_pair field : object) {
    if (index == kKeys.size()) return fail("more keys than a placement has");
    const std::string_view text = (*texts)[index];
    if (index == 0) {
      std::string_view id_text;
      // `get_string` returns an error code, so a true result means the value is not a string and
      // there is no id.
      const auto id = field.value.get_string().get(id_text) ? std::nullopt : upper_hex_id(id_text, 8);
      if (!id) return fail(fmt::format("`obj_id` {} is not 0x and eight upper-case hexadecimal digits",
                                       unexpected_text(text)));
      p.obj_id = *id;
    } else if (index <= 8) {
      double number = 0;
      if (!is_fixed6(text) || field.value.get_double().get(number)) {
        return fail(fmt::format("`{}` {} is not a number with six decimals", kKeys[index], unexpected_text(text)));
      }
      *floats[index - 1] = static_cast<float>(number);
    } else {
      std::uint64_t number = 0;
      if (!plain_decimal(text) || field.value.get_uint64().get(number)) {
        return fail(fmt::format("`{}` {} is not a plain decimal", kKeys[index], unexpected_text(text)));
      }
      // Cell coordinates run from 0 to 8 inclusive, so 9 is refused. The object index may use all
      // 32 bits, and the cast below loses nothing in either case.
      const std::uint64_t limit = index < 11 ? 8 : std::numeric_limits<std::uint32_t>::max();
      if (number > limit) return fail(fmt::format("`{}` {} is above {}", kKeys[index], number, limit));
      (index == 9 ? p.source_cell_x : index == 10 ? p.source_cell_y : p.source_obj_idx) =
          static_cast<std::uint32_t>(number);
    }
    ++index;
  }
  return p;
}

}  // namespace

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  constexpr std::array<std::string_view, 7> keys{"client_portal.dat", "client_cell_1.dat", "client_local_English.dat",
                                                 "bake-tool-version", "region-did",        "bake-mode",
                                                 "landblocks"};
  std::array<std::string_view, 7> values;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::size_t nl = text.find('\n');
    // The last line needs its line feed too, so a manifest cut off inside a line is refused.
    if (nl == std::string_view::npos) {
      return std::unexpected(text.empty() ? fmt::format("line {} (`{}`) is missing", i + 1, keys[i])
                                          : fmt::format("line {} has no line feed", i + 1));
    }
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || line.substr(0, tab) != keys[i]) {
      return std::unexpected(fmt::format("line {} is not `{}`, a tab and a value", i + 1, keys[i]));
    }
    values[i] = line.substr(tab + 1);
  }
  if (!text.empty()) return std::unexpected(std::string("more than seven lines"));

  Manifest m;
  // Same order as the first three keys, so `values[i]` belongs to `hashes[i]`.
  std::string* const hashes[] = {&m.archives.portal, &m.archives.cell, &m.archives.local};
  for (std::size_t i = 0; i < 3; ++i) {
    if (values[i].size() != 64 || !std::all_of(values[i].begin(), values[i].end(), is_hex_lower)) {
      return std::unexpected(
          fmt::format("line {}: `{}` is not 64 lower-case hexadecimal digits", i + 1, unexpected_text(values[i])));
    }
    *hashes[i] = values[i];
  }
  // The version is free text, so a stray tab has to be refused here; the fixed forms of the other
  // values already rule one out.
  if (values[3].empty() || values[3].find('\t') != std::string_view::npos) {
    return std::unexpected(std::string("line 4: no tool version"));
  }
  m.tool_version = values[3];
  const auto region = upper_hex_id(values[4], 8);
  if (!region) {
    return std::unexpected(
        fmt::format("line 5: `{}` is not 0x and eight upper-case hexadecimal digits", unexpected_text(values[4])));
  }
  m.region_did = *region;
  if (values[5] == "ace-compat") {
    m.mode = BakeMode::AceCompat;
  } else if (values[5] == "strict") {
    m.mode = BakeMode::Strict;
  } else {
    return std::unexpected(fmt::format("line 6: `{}` is not a bake mode", unexpected_text(values[5])));
  }
  // "{baked} baked, {skipped} skipped"
  const std::string_view counts = values[6];
  const std::size_t baked_end = counts.find(" baked, ");
  const std::optional<std::uint64_t> baked =
      baked_end == std::string_view::npos ? std::nullopt : plain_decimal(counts.substr(0, baked_end));
  std::optional<std::uint64_t> skipped;
  if (baked && counts.ends_with(" skipped")) {
    // Both " baked, " and " skipped" are 8 characters long. In "12 baked, 3 skipped" `baked_end`
    // is 2, `from` is 10 and 19 - 8 - 10 leaves one character, "3". In "1 baked, skipped" the two
    // share a space and the length wraps round, but the text then taken is "skipped", which is no
    // number.
    const std::size_t from = baked_end + 8;
    skipped = plain_decimal(counts.substr(from, counts.size() - 8 - from));
  }
  if (!baked || !skipped) {
    return std::unexpected(
        fmt::format("line 7: `{}` is not `{{n}} baked, {{m}} skipped`", unexpected_text(counts)));
  }
  m.baked = *baked;
  m.skipped = *skipped;
  return m;
}

Result<Manifest> read_manifest(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kManifestFileName;
  auto wrap = [&](Error e) { return std::unexpected(std::move(e).context("read manifest " + path.string())); };
  auto fd = open_regular(path);
  if (!fd) return wrap(std::move(fd).error());
  // A manifest is a few hundred bytes; anything past this cannot be one.
  constexpr std::size_t kLimit = 4096;
  // The extra byte shows that a file is over the limit without reading the rest of it.
  std::string text(kLimit + 1, '\0');
  std::size_t len = 0;
  while (len < text.size()) {
    auto n = read_some(fd->get(), text.data() + len, text.size() - len);
    if (!n) return wrap(std::move(n).error());
    if (*n == 0) break;
    len += *n;
  }
  if (len > kLimit) return wrap(Error(fmt::format("larger than {} bytes", kLimit)));
  text.resize(len);
  auto manifest = parse_manifest(text);
  if (!manifest) return wrap(Error(manifest.error()));
  return std::move(*manifest);
}

std::optional<std::uint16_t> landblock_of_placement_file(std::string_view name) {
  constexpr std::string_view kSuffix = ".scenery.jsonl";
  if (!name.ends_with(kSuffix)) return std::nullopt;
  // "0xA9B4.scenery.jsonl" gives 0xA9B4, or 43444. Four digits fit in 16 bits, and lower-case
  // digits are refused, so a landblock has only one possible file name.
  const auto id = upper_hex_id(name.substr(0, name.size() - kSuffix.size()), 4);
  if (!id) return std::nullopt;
  return static_cast<std::uint16_t>(*id);
}

Result<std::vector<std::uint16_t>> list_placement_files(const std::filesystem::path& dir) {
  DIR* raw = ::opendir(dir.c_str());
  if (raw == nullptr) return std::unexpected(os_error().context("list " + dir.string()));
  std::unique_ptr<DIR, int (*)(DIR*)> handle(raw, ::closedir);
  std::vector<std::uint16_t> ids;
  while (true) {
    // `readdir` returns null both at the end and on failure, and leaves `errno` alone at the end.
    // It is cleared before each call so that an older value is not taken for a failure.
    errno = 0;
    const dirent* e = ::readdir(raw);
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(os_error().context("list " + dir.string()));
      break;
    }
    // Other names are passed over. The entry's type is not looked at here;
    // `PlacementFileReader::open` refuses what is not a regular file.
    if (auto id = landblock_of_placement_file(e->d_name)) ids.push_back(*id);
  }
  // `readdir` promises no order; callers get ascending ids.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::expected<SceneryPlacement, std::string> parse_placement_line(std::string_view line) {
  // One parser per thread, so its working memory is reused from call to call.
  thread_local simdjson::dom::parser parser;
  const simdjson::padded_string padded(line);
  return parse_padded(parser, padded, padded.size() + simdjson::SIMDJSON_PADDING);
}

struct PlacementFileReader::State {
  // Must be no smaller than `kMaxPlacementLineBytes`. `next_line` refills only while it holds less
  // than that, so there is then room to read; with none, the read would return 0 and pass for the
  // end of the file.
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  UniqueFd fd;
  // Lines are parsed in place, so the buffer carries the JSON parser's padding past its end.
  std::vector<char> buffer = std::vector<char>(kBufferBytes + simdjson::SIMDJSON_PADDING);
  std::size_t begin = 0;  // the unread bytes are [begin, end)
  std::size_t end = 0;
  bool eof = false;
  std::uint64_t line = 0;
  // Gets the raw bytes of each read once, in file order, before they are split into lines.
  std::function<void(std::span<const char>)> observer;
  simdjson::dom::parser parser;

  Error at_line(std::string what) const { return Error(fmt::format("line {}: {}", line, what)); }

  // Moves what is unread to the front and reads more behind it.
  Result<void> refill() {
    // The two ranges can overlap, hence `memmove`. Views of earlier lines are invalid from here
    // on.
    std::memmove(buffer.data(), buffer.data() + begin, end - begin);
    end -= begin;
    begin = 0;
    auto n = read_some(fd.get(), buffer.data() + end, kBufferBytes - end);
    if (!n) return std::unexpected(std::move(n).error());
    if (*n == 0) eof = true;
    if (observer && *n > 0) observer(std::span<const char>(buffer.data() + end, *n));
    end += *n;
    return {};
  }
};

// The members are defined here because `unique_ptr` needs the complete `State` to destroy it. A
// reader that was moved from has no state and must not be read from.
PlacementFileReader::PlacementFileReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
PlacementFileReader::PlacementFileReader(PlacementFileReader&&) noexcept = default;
PlacementFileReader& PlacementFileReader::operator=(PlacementFileReader&&) noexcept = default;
PlacementFileReader::~PlacementFileReader() = default;

Result<PlacementFileReader> PlacementFileReader::open(const std::filesystem::path& path) {
  auto fd = open_regular(path);
  if (!fd) return std::unexpected(std::move(fd).error());
  auto state = std::make_unique<State>();
  state->fd = std::move(*fd);
  return PlacementFileReader(std::move(state));
}

Result<std::optional<std::string_view>> PlacementFileReader::next_line() {
  State& s = *state_;
  // Counted from `begin`, so it stays right when a refill moves the bytes to the front.
  std::size_t scanned = 0;  // bytes after `begin` known to hold no line feed
  while (true) {
    const char* from = s.buffer.data() + s.begin;
    const std::size_t have = s.end - s.begin;
    const std::size_t look = std::min(have, kMaxPlacementLineBytes);
    // Only new bytes are searched: if 300 held no line feed, the next search starts at the 301st.
    // The line feed itself counts towards the limit.
    if (const void* nl = std::memchr(from + scanned, '\n', look - std::min(scanned, look))) {
      const auto len = static_cast<std::size_t>(static_cast<const char*>(nl) - from);
      s.begin += len + 1;
      ++s.line;
      // The view points into the buffer and holds until the next call, which may refill it.
      return std::string_view(from, len);
    }
    scanned = look;
    if (have >= kMaxPlacementLineBytes) {
      ++s.line;
      return std::unexpected(s.at_line(fmt::format("longer than {} bytes", kMaxPlacementLineBytes)));
    }
    if (s.eof) {
      // Bytes left over at the end belong to a cut-off line and are an error. An empty file ends
      // here at once, with no line counted.
      if (have == 0) return std::nullopt;
      ++s.line;
      return std::unexpected(s.at_line("no line feed at the end of the file"));
    }
    if (auto r = s.refill(); !r) return std::unexpected(std::move(r).error());
  }
}

Result<std::optional<SceneryPlacement>> PlacementFileReader::next() {
  auto line = next_line();
  if (!line) return std::unexpected(std::move(line).error());
  if (!*line) return std::nullopt;
  State& s = *state_;
  // Everything from the line's start to the end of the buffer, padding included. A 200-byte line
  // starting at 65300 has 236 bytes plus the padding, so even the last line in the buffer has
  // room.
  const std::size_t capacity =
      static_cast<std::size_t>(s.buffer.data() + s.buffer.size() - (*line)->data());
  auto placement = parse_padded(s.parser, **line, capacity);
  // `next_line` has already stepped past the line, so a later call goes on with the following one.
  if (!placement) return std::unexpected(s.at_line(placement.error()));
  return *placement;
}

std::uint64_t PlacementFileReader::line_number() const { return state_->line; }

// Bytes read before this call are not reported, so set it before the first line is asked for to
// see the whole file.
void PlacementFileReader::observe(std::function<void(std::span<const char>)> observer) {
  state_->observer = std::move(observer);
}

}  // namespace marrowvale
