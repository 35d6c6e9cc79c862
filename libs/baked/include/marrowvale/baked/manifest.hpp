#pragma once

// The manifest of a baked directory: what the bake that wrote the directory was made from. One
// type for writing, reading and comparing it, and one rule for whether two bakes had the same
// inputs, which every command that writes or reads a bake holds it to.
//
// Threads: every function may be called from any number of threads at once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "marrowvale/baked/format.hpp"
#include "marrowvale/common/error.hpp"
#include "marrowvale/dat/archives.hpp"
#include "marrowvale/stravik/bake_mode.hpp"

namespace marrowvale {

// What a bake's placement files are a function of. The tool version is not among them: it tells
// who wrote a directory, while these decide every byte of what was written.
struct BakeInputs {
  ArchiveHashes archives;
  std::uint32_t region_did = 0;
  BakeMode mode = BakeMode::AceCompat;
  friend bool operator==(const BakeInputs&, const BakeInputs&) = default;
};

// One way in which two bakes' inputs differ.
struct InputDifference {
  enum class What { Archive, Region, Mode };
  What what = What::Archive;
  std::string_view file_name;  // the archive's, "client_portal.dat"; empty for region and mode
  std::string baked;           // the value of the bake that is there ("0x13000000", "strict", a hash)
  std::string here;            // the value it is compared with
};
// The differences between `baked` and `here`: each archive in manifest order, then the region,
// then the mode. None means the same inputs.
std::vector<InputDifference> input_differences(const BakeInputs& baked, const BakeInputs& here);

// The seven "key<TAB>value" lines of a manifest.
struct Manifest {
  ArchiveHashes archives;
  std::string tool_version = std::string(kBakeToolVersion);
  std::uint32_t region_did = 0;
  BakeMode mode = BakeMode::AceCompat;
  std::uint64_t baked = 0;
  std::uint64_t skipped = 0;
  BakeInputs inputs() const { return {archives, region_did, mode}; }
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The manifest's text: keys in order, one "key\tvalue\n" line each.
std::string format_manifest(const Manifest& manifest);

// The seven lines exactly as the bake writes them: keys in order, 64 lower-case hexadecimal
// digits per hash, a non-empty version, "0x" and eight upper-case digits for the region, a
// canonical mode, "{n} baked, {m} skipped". The error says which line is wrong and why.
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// Reads and parses `<dir>/bake-source.sha256`. Fails (not-found) on a missing manifest,
// (invalid-argument) one that is not a regular file, (damaged) one larger than any manifest can
// be or one that does not parse.
Result<Manifest> read_manifest(const std::filesystem::path& dir);

// Replaces the manifest in one step: the text goes to a temporary file in the same directory that
// is then made durable and renamed over the manifest, so a reader never sees a half-written one.
Result<void> write_manifest(const std::filesystem::path& dir, const Manifest& manifest);

}  // namespace marrowvale
