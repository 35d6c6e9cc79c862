#pragma once

// Checks a baked directory without trusting whoever made it: the manifest, every sidecar against
// its file, every line against the bake's own form, the archives against the manifest, and, on
// request, every file against a bake of the same landblock in memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/baked/manifest.hpp"
#include "marrowvale/common/error.hpp"
#include "marrowvale/world/world.hpp"

namespace marrowvale {

// One thing wrong with one file (or directory) of a bake.
struct Problem {
  std::filesystem::path path;
  std::string what;
  friend bool operator==(const Problem&, const Problem&) = default;
};
using Problems = std::vector<Problem>;

// A bake holds its output directory locked while it writes; what is read meanwhile may be half
// written.
void check_not_being_written(const std::filesystem::path& dir, Problems& problems);

// The manifest must be the seven lines the bake writes, with this build's tool version. A missing
// one usually means the bake did not finish. Returns the manifest when it could be read, for the
// later checks.
std::optional<Manifest> check_manifest(const std::filesystem::path& dir, Problems& problems);

// The manifest's count must not fall short of the placement files present: a run writes one file
// per baked landblock (a landblock listed twice is baked twice but leaves one file, and a skipped
// one leaves none), so more files than "baked" means files the manifest does not account for, such
// as an earlier run's of the same inputs. Once a re-bake has checked every file (`rebaked`), the
// count alone says nothing more. Fewer files is not a problem: the manifest does not record the
// selection, so nothing says which are missing.
void check_count(const std::filesystem::path& dir, const Manifest& manifest, std::size_t placement_files,
                 bool rebaked, Problems& problems);

// A --dat-dir that is not a directory or lacks one of the three archives is a mistake on the
// command line, not a problem of the bake: fails with "--dat-dir `{dir}` is not a directory" or
// "--dat-dir `{dir}` holds no {archive}" (InvalidArgument).
Result<void> check_dat_dir_argument(const std::filesystem::path& dat_dir);

// Each placement file has its sidecar and each sidecar its file; a sidecar is 64 lower-case
// hexadecimal digits and a line feed equal to the SHA-256 of its file (at most 66 bytes of it are
// read). Every line of a placement file is a placement as the bake writes it; the first bad line of
// a file is reported with the count of further ones. Files are hashed and parsed in one pass, two
// files at a time; problems come back in landblock order, the sidecar ones before the line ones.
void check_files(const std::filesystem::path& dir, const std::vector<LandblockFiles>& files, Problems& problems);

// The archives in `dat_dir` hash as the manifest says (each differing archive is named), compared
// before any record is read. Runs the bake's own pre-flight; `world` is opened over it with the
// manifest's region and mode when `open_world` is set and the archives match. A pre-flight failure
// is a problem of `dat_dir`. Returns why `world` could not be opened when it was asked for.
std::optional<std::string> check_archives(const std::filesystem::path& dat_dir, const Manifest& manifest,
                                          bool open_world, std::optional<World>& world, Problems& problems);

// Every landblock with a placement file is baked again in memory through `world` and its lines
// compared with the file's; a difference names the first differing line. A landblock whose
// terrain record is not in the archives but which has a file is a problem too.
void check_rebake(const std::filesystem::path& dir, const std::vector<LandblockFiles>& files, World& world,
                  Problems& problems);

struct VerifyOptions {
  std::filesystem::path baked;
  std::optional<std::filesystem::path> dat_dir;
  bool rebake = false;  // needs `dat_dir`
};

struct VerifyReport {
  std::uint64_t landblocks = 0;  // landblocks with a placement file or a sidecar
  Problems problems;
  bool archives_checked = false;              // against the manifest
  bool rebaked = false;                       // every placement file compared with a re-bake
  std::optional<std::string> rebake_skipped;  // why, when asked for and not run
};

// Runs every check that applies; the problems come in the order of the checks whatever runs
// beside what. Fails only when the check cannot run at all: `baked`
// is not a directory or cannot be listed.
Result<VerifyReport> verify(const VerifyOptions& options);

// "{path}: {what}"
std::string format_problem(const Problem& problem);
// "1 landblock", "3 landblocks"
std::string count_of(std::uint64_t n, std::string_view thing);
// "stravik-verify: {N} landblocks checked ({checks}), {M} problems", the checks being "files and
// lines", then ", archives" and ", re-bake" as they ran, or "; re-bake skipped: {why}"; singular
// nouns for one.
std::string format_summary(const VerifyReport& report);

}  // namespace marrowvale
