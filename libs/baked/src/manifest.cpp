/*
 * Turns a manifest into text and back, and tells how the inputs of two bakes differ. The text is
 * one key, tab and value per line, in the fixed order of kManifestKeys, which both the formatter
 * and the parser index by. Reading goes from a size-limited file read to the parser, which accepts
 * just that form and yields either a complete Manifest or a message naming the line at fault. The
 * comparison works on inputs alone, so callers can check a parsed manifest against the current
 * ones.
 */
#include "marrowvale/baked/manifest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "marrowvale/common/fd.hpp"
#include "text_checks.hpp"

namespace marrowvale {

using namespace baked_text;

// An empty result means the inputs agree; retire_stale_manifest keeps an existing manifest on that
// basis. The tool version and the landblock counts take no part.
std::vector<InputDifference> input_differences(const BakeInputs& baked, const BakeInputs& here) {
  // Both arrays must follow the order of kArchiveFiles, since the loop pairs hash and file name by
  // index alone.
  const std::string* const was[] = {&baked.archives.portal, &baked.archives.cell, &baked.archives.local};
  const std::string* const now[] = {&here.archives.portal, &here.archives.cell, &here.archives.local};
  std::vector<InputDifference> out;
  for (std::size_t i = 0; i < kArchiveFiles.size(); ++i) {
    if (*was[i] != *now[i]) out.push_back({InputDifference::What::Archive, kArchiveFiles[i].file_name, *was[i], *now[i]});
  }
  if (baked.region_did != here.region_did) {
    out.push_back({InputDifference::What::Region, {}, fmt::format("0x{:08X}", baked.region_did),
                   fmt::format("0x{:08X}", here.region_did)});
  }
  if (baked.mode != here.mode) {
    out.push_back({InputDifference::What::Mode, {}, std::string(to_string(baked.mode)), std::string(to_string(here.mode))});
  }
  return out;
}

std::string format_manifest(const Manifest& m) {
  const std::string values[] = {m.archives.portal,
                                m.archives.cell,
                                m.archives.local,
                                m.tool_version,
                                fmt::format("0x{:08X}", m.region_did),
                                std::string(to_string(m.mode)),
                                fmt::format("{} baked, {} skipped", m.baked, m.skipped)};
  // This catches a missing or extra value but not two swapped ones: the order above must be kept
  // in step with the keys by hand.
  static_assert(std::size(values) == kManifestKeys.size());
  std::string out;
  for (std::size_t i = 0; i < kManifestKeys.size(); ++i) out += fmt::format("{}\t{}\n", kManifestKeys[i], values[i]);
  return out;
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  constexpr auto& keys = kManifestKeys;
  // These are views into the caller's text, so whatever the Manifest keeps is copied out of them
  // before returning.
  std::array<std::string_view, kManifestKeys.size()> values;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      return std::unexpected(text.empty() ? fmt::format("line {} (`{}`) is missing", i + 1, keys[i])
                                          : fmt::format("line {} has no line feed", i + 1));
    }
    const std::string_view line = text.substr(0, nl);
    // Dropping the line feed too leaves `text` empty after a well-formed last line, which the
    // check after the loop relies on.
    text.remove_prefix(nl + 1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || line.substr(0, tab) != keys[i]) {
      return std::unexpected(fmt::format("line {} is not `{}`, a tab and a value", i + 1, keys[i]));
    }
    // Only the first tab separates, so a value may still hold others; each field's own check below
    // has to refuse them.
    values[i] = line.substr(tab + 1);
  }
  if (!text.empty()) return std::unexpected(std::string("more than seven lines"));

  Manifest m;
  std::string* const hashes[] = {&m.archives.portal, &m.archives.cell, &m.archives.local};
  for (std::size_t i = 0; i < 3; ++i) {
    if (values[i].size() != 64 || !all_are<is_hex_lower>(values[i])) {
      return std::unexpected(
          fmt::format("line {}: `{}` is not 64 lower-case hexadecimal digits", i + 1, unexpected_text(values[i])));
    }
    *hashes[i] = values[i];
  }
  const std::string_view version = values[kManifestToolVersion];
  if (version.empty() || version.find('\t') != std::string_view::npos) {
    return std::unexpected(fmt::format("line {}: no tool version", kManifestToolVersion + 1));
  }
  m.tool_version = version;
  const auto region = upper_hex_id(values[kManifestRegion], 8);
  if (!region) {
    return std::unexpected(fmt::format("line {}: `{}` is not 0x and eight upper-case hexadecimal digits",
                                       kManifestRegion + 1, unexpected_text(values[kManifestRegion])));
  }
  m.region_did = *region;
  const std::string_view mode = values[kManifestMode];
  // Comparing with to_string keeps the accepted spelling identical to the one format_manifest
  // writes.
  if (mode == to_string(BakeMode::AceCompat)) {
    m.mode = BakeMode::AceCompat;
  } else if (mode == to_string(BakeMode::Strict)) {
    m.mode = BakeMode::Strict;
  } else {
    return std::unexpected(fmt::format("line {}: `{}` is not a bake mode", kManifestMode + 1, unexpected_text(mode)));
  }
  // "{baked} baked, {skipped} skipped"
  const std::string_view counts = values[kManifestLandblocks];
  const std::size_t baked_end = counts.find(" baked, ");
  const std::optional<std::uint64_t> baked =
      baked_end == std::string_view::npos ? std::nullopt : plain_decimal(counts.substr(0, baked_end));
  std::optional<std::uint64_t> skipped;
  if (baked && counts.ends_with(" skipped")) {
    // Both " baked, " and " skipped" are 8 characters long. For "12 baked, 3 skipped" (19
    // characters) baked_end is 2, from is 10 and the length is 19 - 8 - 10 = 1, giving "3". In "1
    // baked, skipped" the two overlap and the length wraps, so substr yields "skipped", which
    // plain_decimal refuses.
    const std::size_t from = baked_end + 8;
    skipped = plain_decimal(counts.substr(from, counts.size() - 8 - from));
  }
  if (!baked || !skipped) {
    return std::unexpected(
        fmt::format("line {}: `{}` is not `{{n}} baked, {{m}} skipped`", kManifestLandblocks + 1, unexpected_text(counts)));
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
  // The extra byte tells a file of exactly 4096 bytes, which passes, from a longer one, without
  // reading the rest of it.
  std::string text(kLimit + 1, '\0');
  std::size_t len = 0;
  while (len < text.size()) {
    // One call may return fewer bytes than asked for, so only a count of 0 is taken as the end of
    // the file.
    auto n = read_some(fd->get(), text.data() + len, text.size() - len);
    if (!n) return wrap(std::move(n).error());
    if (*n == 0) break;
    len += *n;
  }
  if (len > kLimit) return wrap(Error(ErrorKind::Damaged, fmt::format("larger than {} bytes", kLimit)));
  text.resize(len);
  auto manifest = parse_manifest(text);
  if (!manifest) return wrap(Error(ErrorKind::Damaged, manifest.error()));
  return std::move(*manifest);
}

}  // namespace marrowvale
