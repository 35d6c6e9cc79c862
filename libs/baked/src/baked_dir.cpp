#include "marrowvale/baked/baked_dir.hpp"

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

#include "marrowvale/common/fd.hpp"
#include "fixed6.hpp"
#include "text_checks.hpp"
#include "marrowvale/common/utf8.hpp"

namespace marrowvale {

using namespace baked_text;

namespace {

constexpr auto& kKeys = kPlacementKeys;

// The value texts of a line in the bake's own layout, {"obj_id":V,"x":V,…}, or the reason it is
// not in that layout. Only the layout is read here: the JSON parser has already read the line.
std::expected<std::array<std::string_view, 12>, std::string> layout_values(std::string_view line) {
  std::array<std::string_view, 12> values;
  if (!line.starts_with('{')) return std::unexpected(std::string("not an object"));
  std::size_t at = 1;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const std::string_view key = kKeys[i];
    if (line.size() < at + key.size() + 3 || line[at] != '"' || line.compare(at + 1, key.size(), key) != 0 ||
        line[at + 1 + key.size()] != '"' || line[at + 2 + key.size()] != ':') {
      return std::unexpected(fmt::format("key {} is not `{}`", i + 1, key));
    }
    at += key.size() + 3;
    std::size_t stop = at;
    while (stop < line.size() && line[stop] != ',' && line[stop] != '}') ++stop;
    const bool last = i + 1 == kKeys.size();
    if (stop == line.size() || (line[stop] == '}') != last) {
      return std::unexpected(last ? std::string("more keys than a placement has")
                                  : fmt::format("key {} is not `{}`", i + 2, kKeys[i + 1]));
    }
    values[i] = line.substr(at, stop - at);
    at = stop + 1;
  }
  if (at != line.size()) return std::unexpected(std::string("more after the object"));
  return values;
}

// Whether `line`, whose bytes are followed by at least simdjson's padding of readable memory, is
// a placement line; with `out`, also its values. Numbers are read from their checked text rather
// than by the JSON parser, which would go through double and round twice.
std::expected<void, std::string> parse_padded(simdjson::ondemand::parser& parser, std::string_view line,
                                              std::size_t capacity, SceneryPlacement* out) {
  auto fail = [](std::string what) { return std::unexpected(std::move(what)); };
  if (capacity < line.size() + simdjson::SIMDJSON_PADDING) return fail("not JSON (no room to parse)");
  // The JSON parser walks the whole object, so that anything that is not JSON fails here first.
  simdjson::ondemand::document doc;
  simdjson::ondemand::object object;
  std::string_view obj_id;
  std::size_t fields = 0;
  simdjson::error_code error = parser.iterate(simdjson::padded_string_view(line.data(), line.size(), capacity)).get(doc);
  if (!error) error = doc.get_object().get(object);
  if (!error) {
    for (auto field : object) {
      std::string_view key;
      std::string_view token;
      if ((error = field.error()) || (error = field.unescaped_key().get(key))) break;
      simdjson::ondemand::value value = field.value();
      simdjson::ondemand::json_type type{};
      if ((error = value.type().get(type))) break;
      if (fields == 0 && type == simdjson::ondemand::json_type::string) {
        if ((error = value.get_string().get(obj_id))) break;
      } else {
        token = value.raw_json_token();
      }
      ++fields;
    }
  }
  if (error) return fail(fmt::format("not a JSON object ({})", simdjson::error_message(error)));

  // JSON allows blanks between tokens and escapes in strings; the bake writes neither, and the
  // exact layout and value forms below leave no room for one.
  const auto texts = layout_values(line);
  if (!texts) return fail(texts.error());
  // The raw text, quotes included, so that an escaped digit does not pass for a written one.
  const std::string_view raw_id = (*texts)[0];
  const bool quoted = raw_id.size() >= 2 && raw_id.front() == '"' && raw_id.back() == '"';
  const auto id = quoted && raw_id.substr(1, raw_id.size() - 2) == obj_id ? upper_hex_id(obj_id, 8) : std::nullopt;
  if (!id) {
    return fail(fmt::format("`obj_id` {} is not 0x and eight upper-case hexadecimal digits",
                            unexpected_text((*texts)[0])));
  }
  for (std::size_t i = 1; i <= 8; ++i) {
    const std::string_view t = (*texts)[i];
    if (!is_fixed6(t)) {
      return fail(fmt::format("`{}` {} is not a number with six decimals", kKeys[i], unexpected_text(t)));
    }
    // Below 10^38 every value is a float's; from 39 integer digits on the text may lie beyond the
    // largest one, which the bake can never have written.
    float value = 0;
    if (t.size() - (t[0] == '-') >= 39 + 7 &&
        std::from_chars(t.data(), t.data() + t.size(), value).ec != std::errc{}) {
      return fail(fmt::format("`{}` {} is beyond the range of a float", kKeys[i], unexpected_text(t)));
    }
  }
  // The placement rule drops every candidate off its landblock and never tilts one: a line that
  // says otherwise was not written by a bake, however well formed.
  for (const std::size_t i : {std::size_t{1}, std::size_t{2}}) {
    const std::string_view t = (*texts)[i];
    float metres = -1;
    std::from_chars(t.data(), t.data() + t.size(), metres);
    if (!(metres >= 0.0F && metres <= kLandblockMetres)) {
      return fail(fmt::format("`{}` {} is off the landblock (0 to 192 metres)", kKeys[i], unexpected_text(t)));
    }
  }
  for (const std::size_t i : {std::size_t{5}, std::size_t{6}}) {
    const std::string_view t = (*texts)[i];
    if (t != "0.000000" && t != "-0.000000") {
      return fail(fmt::format("`{}` {} is not 0 (a placement is only turned about the vertical)", kKeys[i],
                              unexpected_text(t)));
    }
  }
  std::uint32_t ints[3] = {};
  for (std::size_t i = 9; i < kKeys.size(); ++i) {
    const auto number = plain_decimal((*texts)[i]);
    if (!number) return fail(fmt::format("`{}` {} is not a plain decimal", kKeys[i], unexpected_text((*texts)[i])));
    const std::uint64_t limit = i < 11 ? 8 : std::numeric_limits<std::uint32_t>::max();
    if (*number > limit) return fail(fmt::format("`{}` {} is above {}", kKeys[i], *number, limit));
    ints[i - 9] = static_cast<std::uint32_t>(*number);
  }
  if (out == nullptr) return {};

  SceneryPlacement& p = *out;
  p.obj_id = *id;
  float* const floats[] = {&p.x, &p.y, &p.z, &p.qw, &p.qx, &p.qy, &p.qz, &p.scale};
  for (std::size_t i = 1; i <= 8; ++i) {
    const std::string_view t = (*texts)[i];
    // Checked above: the whole text is a number within the range of a float.
    std::from_chars(t.data(), t.data() + t.size(), *floats[i - 1]);
  }
  p.source_cell_x = ints[0];
  p.source_cell_y = ints[1];
  p.source_obj_idx = ints[2];
  return {};
}

}  // namespace

namespace {

// Calls `fn` with every name in `dir` but "." and ".."; fails with the operating system's error.
template <class Fn>
Result<void> for_each_name(const std::filesystem::path& dir, Fn fn) {
  DIR* raw = ::opendir(dir.c_str());
  if (raw == nullptr) return std::unexpected(os_error(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> handle(raw, ::closedir);
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(raw);
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(os_error(errno));
      return {};
    }
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") fn(name);
  }
}

}  // namespace

Result<std::vector<LandblockFiles>> list_baked_dir(const std::filesystem::path& dir, std::string_view name) {
  struct stat st {};
  const bool found = ::stat(dir.c_str(), &st) == 0 || errno != ENOENT;
  if (!found || !S_ISDIR(st.st_mode)) {
    const ErrorKind kind = found ? ErrorKind::InvalidArgument : ErrorKind::NotFound;
    return std::unexpected(Error(kind, fmt::format("{} `{}` is not a directory", name, dir.native())));
  }
  std::vector<std::uint8_t> seen(65536, 0);  // bit 0: placement file, bit 1: sidecar
  auto listed = for_each_name(dir, [&](std::string_view file) {
    if (auto lb = landblock_of_placement_file(file)) {
      seen[*lb] |= 1;
    } else if (file.ends_with(kSidecarSuffix)) {
      if (auto of = landblock_of_placement_file(file.substr(0, file.size() - kSidecarSuffix.size()))) seen[*of] |= 2;
    }
  });
  if (!listed) return std::unexpected(std::move(listed).error().context(fmt::format("list {} `{}`", name, dir.native())));
  std::vector<LandblockFiles> out;
  for (std::size_t lb = 0; lb < seen.size(); ++lb) {
    if (seen[lb] != 0) out.push_back({static_cast<std::uint16_t>(lb), (seen[lb] & 1) != 0, (seen[lb] & 2) != 0});
  }
  return out;
}

Result<std::vector<std::uint16_t>> list_placement_files(const std::filesystem::path& dir) {
  std::vector<std::uint16_t> ids;
  auto listed = for_each_name(dir, [&](std::string_view file) {
    if (auto id = landblock_of_placement_file(file)) ids.push_back(*id);
  });
  if (!listed) return std::unexpected(std::move(listed).error().context("list " + dir.string()));
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool is_being_written(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  // Asks whether a write lock could be placed, which places nothing: the bake's read mark is the
  // one lock in the way. Taking even a shared lock for a moment would turn away a bake starting
  // in that moment.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  return ::fcntl(fd.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

Result<std::string> read_sidecar(const std::filesystem::path& path) {
  auto fd = open_regular(path);
  if (!fd) return std::unexpected(std::move(fd).error());
  // One byte more than a sidecar holds is enough to see that a file is longer.
  char bytes[kSidecarBytes + 1];
  std::size_t len = 0;
  while (len < sizeof bytes) {
    const ssize_t n = ::read(fd->get(), bytes + len, sizeof bytes - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  const std::string_view text(bytes, len);
  if (len != kSidecarBytes || text.back() != '\n' || !all_are<is_hex_lower>(text.substr(0, len - 1))) {
    return std::unexpected(Error(ErrorKind::Damaged, len > kSidecarBytes
                                                         ? "longer than 64 lower-case hexadecimal digits and a line feed"
                                                         : "not 64 lower-case hexadecimal digits and a line feed"));
  }
  return std::string(text.substr(0, 64));
}

std::expected<SceneryPlacement, std::string> parse_placement_line(std::string_view line) {
  thread_local simdjson::ondemand::parser parser;
  const simdjson::padded_string padded(line);
  SceneryPlacement p;
  auto parsed = parse_padded(parser, padded, padded.size() + simdjson::SIMDJSON_PADDING, &p);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  return p;
}

struct PlacementFileReader::State {
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  UniqueFd fd;
  // Lines are parsed in place, so the buffer carries the JSON parser's padding past its end. The
  // parser may read, but never acts on, bytes past a line; only the padding is cleared, since
  // clearing all of it would cost more than reading a typical placement file.
  std::unique_ptr<char[]> storage = [] {
    auto bytes = std::make_unique_for_overwrite<char[]>(kBufferBytes + simdjson::SIMDJSON_PADDING);
    std::memset(bytes.get() + kBufferBytes, 0, simdjson::SIMDJSON_PADDING);
    return bytes;
  }();
  std::span<char> buffer{storage.get(), kBufferBytes + simdjson::SIMDJSON_PADDING};
  std::size_t begin = 0;  // the unread bytes are [begin, end)
  std::size_t end = 0;
  bool eof = false;
  std::uint64_t line = 0;
  std::optional<Error> stuck;
  std::function<void(std::span<const char>)> observer;
  simdjson::ondemand::parser parser;

  Error at_line(std::string what) const { return Error(ErrorKind::Damaged, fmt::format("line {}: {}", line, what)); }

  // Moves what is unread to the front and reads more behind it.
  Result<void> refill() {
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
  // Past an overlong line, a last line without its line feed or a failed read there is no next
  // line to find: every later call gives the same error.
  if (s.stuck) return std::unexpected(*s.stuck);
  auto stop = [&s](Error e) {
    s.stuck = e;
    return std::unexpected(std::move(e));
  };
  std::size_t scanned = 0;  // bytes after `begin` known to hold no line feed
  while (true) {
    const char* from = s.buffer.data() + s.begin;
    const std::size_t have = s.end - s.begin;
    const std::size_t look = std::min(have, kMaxPlacementLineBytes);
    if (const void* nl = std::memchr(from + scanned, '\n', look - std::min(scanned, look))) {
      const auto len = static_cast<std::size_t>(static_cast<const char*>(nl) - from);
      s.begin += len + 1;
      ++s.line;
      return std::string_view(from, len);
    }
    scanned = look;
    if (have >= kMaxPlacementLineBytes) {
      ++s.line;
      return stop(s.at_line(fmt::format("longer than {} bytes", kMaxPlacementLineBytes)));
    }
    if (s.eof) {
      if (have == 0) return std::nullopt;
      ++s.line;
      return stop(s.at_line("no line feed at the end of the file"));
    }
    if (auto r = s.refill(); !r) return stop(std::move(r).error());
  }
}

Result<std::optional<std::string_view>> PlacementFileReader::next_checked_line(SceneryPlacement* out) {
  auto line = next_line();
  if (!line || !*line) return line;
  State& s = *state_;
  const auto capacity = static_cast<std::size_t>(s.buffer.data() + s.buffer.size() - (*line)->data());
  if (auto parsed = parse_padded(s.parser, **line, capacity, out); !parsed) {
    return std::unexpected(s.at_line(std::move(parsed).error()));
  }
  return line;
}

Result<std::optional<std::string_view>> PlacementFileReader::next_checked_line() { return next_checked_line(nullptr); }

Result<std::optional<SceneryPlacement>> PlacementFileReader::next() {
  SceneryPlacement p;
  auto line = next_checked_line(&p);
  if (!line) return std::unexpected(std::move(line).error());
  if (!*line) return std::nullopt;
  return p;
}

std::uint64_t PlacementFileReader::line_number() const { return state_->line; }

void PlacementFileReader::observe(std::function<void(std::span<const char>)> observer) {
  state_->observer = std::move(observer);
}

}  // namespace marrowvale
