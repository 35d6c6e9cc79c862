#pragma once

// The files of a baked directory, written by the bake and read back by everything else. Every
// name, key, limit and version of the format is written here once.
//
//   0xXXYY.scenery.jsonl          one placement line per placement, in generation order
//   0xXXYY.scenery.jsonl.sha256   the SHA-256 of that file: 64 lower-case hex digits and "\n"
//   bake-source.sha256            the manifest: seven "key\tvalue\n" lines, keys in kManifestKeys order
//
// Everything here is a constant or a pure function, safe from any number of threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "marrowvale/common/version.hpp"
#include "marrowvale/dat/archives.hpp"
#include "marrowvale/stravik/bake_mode.hpp"
#include "marrowvale/stravik/placement.hpp"

namespace marrowvale {

inline constexpr std::string_view kPlacementFileSuffix = ".scenery.jsonl";
inline constexpr std::string_view kSidecarSuffix = ".sha256";
// A sidecar's whole content: the digest's 64 digits and a line feed.
inline constexpr std::size_t kSidecarBytes = 65;
inline constexpr std::string_view kManifestFileName = "bake-source.sha256";

// The manifest's keys, one line each, in this order: the three archives' SHA-256, the tool
// version, the region record ("0x" and eight upper-case digits), the mode's canonical name
// (`to_string(BakeMode)`), and "{n} baked, {m} skipped".
inline constexpr std::array<std::string_view, 7> kManifestKeys{
    kArchiveFiles[0].file_name, kArchiveFiles[1].file_name, kArchiveFiles[2].file_name, "bake-tool-version",
    "region-did",               "bake-mode",                "landblocks"};
// Where the lines after the archives' stand in kManifestKeys; a message's "line N" counts from 1.
inline constexpr std::size_t kManifestToolVersion = 3;
inline constexpr std::size_t kManifestRegion = 4;
inline constexpr std::size_t kManifestMode = 5;
inline constexpr std::size_t kManifestLandblocks = 6;

// The version line of every manifest this build writes.
inline constexpr std::string_view kBakeToolVersion =
    "marrowvale-stravik/" MARROWVALE_VERSION_STRING " + stravik-cli/" MARROWVALE_VERSION_STRING;

// The twelve keys of a placement line, in the order the line has them.
inline constexpr std::array<std::string_view, 12> kPlacementKeys{
    "obj_id", "x", "y", "z", "qw", "qx", "qy", "qz", "scale", "source_cell_x", "source_cell_y", "source_obj_idx"};

// No placement line the bake writes is longer, line feed included (nine numbers at their longest
// and three 32-bit fields); a reader refuses a longer line before buffering it.
inline constexpr std::size_t kMaxPlacementLineBytes = 640;

// "0xA9B4.scenery.jsonl"
std::string placement_file_name(std::uint16_t landblock);
// "0xA9B4.scenery.jsonl.sha256"
std::string sidecar_file_name(std::uint16_t landblock);
// "0xA9B4.scenery.jsonl" → 0xA9B4: "0x" and four upper-case digits, as the bake names them.
std::optional<std::uint16_t> landblock_of_placement_file(std::string_view file_name);

// One placement as its line in a placement file, line feed included:
// {"obj_id":"0x…","x":…,"y":…,"z":…,"qw":…,"qx":…,"qy":…,"qz":…,"scale":…,"source_cell_x":…,
// "source_cell_y":…,"source_obj_idx":…}, every float with exactly six decimals.
std::string placement_line(const SceneryPlacement& placement);
// The same, written into `out`, which must hold kMaxPlacementLineBytes characters (bytes past the
// returned end, up to that length, may be overwritten): for loops over millions of lines.
char* format_placement_line(char* out, const SceneryPlacement& placement);

}  // namespace marrowvale
