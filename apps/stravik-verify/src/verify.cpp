#include "verify.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>
#include <tuple>

#include <sys/stat.h>

#include <fmt/format.h>

#include "marrowvale/bake/baked_world.hpp"
#include "marrowvale/baked/format.hpp"
#include "marrowvale/common/sha256.hpp"
#include "marrowvale/world/world.hpp"
#include "terminal_text.hpp"

namespace marrowvale {

namespace {

namespace fs = std::filesystem;

// The causes of an error without its outermost step, which the problem's path already names.
std::string causes(const Error& e) { return e.joined(e.chain().size() > 1 ? 1 : 0); }

// The digest a sidecar records, or nothing with the problem added.
std::optional<std::string> read_sidecar(const fs::path& path, Problems& problems) {
  auto recorded = marrowvale::read_sidecar(path);
  if (!recorded) {
    problems.push_back({path, recorded.error().message()});
    return std::nullopt;
  }
  return std::move(*recorded);
}

// The problems of one landblock's files, kept apart by check so that the report can list every
// sidecar problem before any line problem.
struct LandblockProblems {
  Problems sidecar;
  Problems lines;
};

fs::path placement_path(const fs::path& dir, std::uint16_t lb) { return dir / placement_file_name(lb); }

fs::path sidecar_path(const fs::path& dir, std::uint16_t lb) {
  fs::path p = placement_path(dir, lb);
  p += kSidecarSuffix;
  return p;
}

// Hashes the placement file and parses every line in the same pass.
LandblockProblems check_landblock_files(const fs::path& dir, const LandblockFiles& files) {
  LandblockProblems out;
  const fs::path file = placement_path(dir, files.landblock);
  const fs::path sidecar = sidecar_path(dir, files.landblock);
  if (!files.placement) {
    out.sidecar.push_back({sidecar, "no placement file " + placement_file_name(files.landblock)});
    return out;
  }
  std::optional<std::string> recorded;
  if (files.sidecar) {
    recorded = read_sidecar(sidecar, out.sidecar);
  } else {
    out.sidecar.push_back({file, "no sidecar"});
  }

  auto reader = PlacementFileReader::open(file);
  if (!reader) {
    out.sidecar.push_back({file, causes(reader.error())});
    return out;
  }
  auto digest = Sha256::create();
  if (!digest) {
    out.sidecar.push_back({file, digest.error().joined()});
    return out;
  }
  reader->observe([&](std::span<const char> bytes) { digest->update(bytes); });

  // The fast path parses each line in the reader's buffer; after the first bad line the rest of the
  // file is only counted. A line the reader cannot frame (too long, no line feed at the end, a
  // read error) ends the reading of the file.
  std::optional<Error> first;
  std::uint64_t more = 0;
  bool ended = false;
  while (true) {
    auto next = reader->next_checked_line();
    if (!next) {
      first = std::move(next).error();
      break;
    }
    if (!*next) {
      ended = true;
      break;
    }
  }
  bool stopped_early = false;
  if (first) {
    // A line that could not be framed fails again at once: that is where the first error was.
    for (bool advanced = false;; advanced = true) {
      auto line = reader->next_line();
      if (!line) {
        stopped_early = advanced;
        break;
      }
      if (!*line) {
        ended = true;
        break;
      }
      if (!parse_placement_line(**line)) ++more;
    }
    std::string what = first->message();
    if (more > 0) what += fmt::format(" (and {} more lines that are not placements)", more);
    if (stopped_early) what += " (and a line that could not be read after it)";
    out.lines.push_back({file, std::move(what)});
  }

  std::optional<std::string> actual;
  if (ended) {
    actual = digest->finish();
  } else if (auto hash = sha256_regular_file(file); hash) {
    // Reading stopped before the end, so the digest of the pass is partial: hash it all again.
    actual = std::move(*hash);
  }
  if (!actual) {
    out.sidecar.push_back({file, "could not be hashed"});
  } else if (recorded && *recorded != *actual) {
    out.sidecar.push_back({file, fmt::format("SHA-256 {} differs from its sidecar's {}", *actual, *recorded)});
  }
  return out;
}

}  // namespace

void check_not_being_written(const fs::path& dir, Problems& problems) {
  if (is_being_written(dir)) problems.push_back({dir, "a bake is writing this directory right now"});
}

std::optional<Manifest> check_manifest(const fs::path& dir, Problems& problems) {
  const fs::path path = dir / kManifestFileName;
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
    problems.push_back({path, "missing: the bake did not finish (it was interrupted or failed); bake again"});
    return std::nullopt;
  }
  auto manifest = read_manifest(dir);
  if (!manifest) {
    problems.push_back({path, causes(manifest.error())});
    return std::nullopt;
  }
  if (manifest->tool_version != kBakeToolVersion) {
    problems.push_back(
        {path, fmt::format("line {}: tool version `{}` is not `{}`", kManifestToolVersion + 1,
                           for_terminal(manifest->tool_version, 120), kBakeToolVersion)});
  }
  return std::move(*manifest);
}

void check_count(const fs::path& dir, const Manifest& manifest, std::size_t placement_files, bool rebaked,
                 Problems& problems) {
  // Fewer files than baked is how a bake of landblocks without terrain looks too, so only the case
  // no bake can leave is a problem: baked landblocks and not one placement file.
  if (placement_files == 0 && manifest.baked > 0) {
    problems.push_back({dir / kManifestFileName,
                        fmt::format("says {} baked but the directory holds no placement file",
                                    count_of(manifest.baked, "landblock"))});
    return;
  }
  if (placement_files <= manifest.baked || rebaked) return;
  problems.push_back(
      {dir / kManifestFileName,
       fmt::format("says {} baked but the directory holds {} placement files; the others may come from an earlier "
                   "bake: --rebake checks each one",
                   count_of(manifest.baked, "landblock"), placement_files)});
}

Result<void> check_dat_dir_argument(const fs::path& dat_dir) {
  struct stat st {};
  if (::stat(dat_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(
        Error(ErrorKind::InvalidArgument, fmt::format("--dat-dir `{}` is not a directory", dat_dir.native())));
  }
  for (const ArchiveFile& archive : kArchiveFiles) {
    if (::stat((dat_dir / archive.file_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return std::unexpected(Error(ErrorKind::InvalidArgument,
                                   fmt::format("--dat-dir `{}` holds no {}", dat_dir.native(), archive.file_name)));
    }
  }
  return {};
}

void check_files(const fs::path& dir, const std::vector<LandblockFiles>& files, Problems& problems) {
  std::vector<LandblockProblems> found(files.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) found[i] = check_landblock_files(dir, files[i]);
  };
  {
    // The second core parses while the first one does; each result has its own slot, so the order
    // of the report does not depend on which thread got there first.
    std::jthread helper(work);
    work();
  }
  for (LandblockProblems& lb : found) std::move(lb.sidecar.begin(), lb.sidecar.end(), std::back_inserter(problems));
  for (LandblockProblems& lb : found) std::move(lb.lines.begin(), lb.lines.end(), std::back_inserter(problems));
}

// Each archive that differs from the manifest is a problem; the world to re-bake in is opened only
// when asked for and when they all agree, since a bake from other archives would differ everywhere
// and say nothing more.
std::optional<std::string> check_archives(const fs::path& dir, const fs::path& dat_dir, const Manifest& manifest,
                                          bool open_world, std::optional<World>& world, Problems& problems) {
  bool differ = false;
  const auto report = [&](std::span<const InputDifference> differences) {
    for (const InputDifference& d : differences) {
      differ = true;
      problems.push_back(
          {dat_dir / d.file_name, fmt::format("SHA-256 {} differs from the manifest's {}", d.here, d.baked)});
    }
  };
  if (!open_world) {
    auto hashes = check_archive_dir(dat_dir, "--dat-dir");
    if (!hashes) {
      problems.push_back({dat_dir, hashes.error().joined()});
      return std::nullopt;
    }
    const auto differences = input_differences(manifest.inputs(), {*hashes, manifest.region_did, manifest.mode});
    if (!differences.empty()) report(differences);
    return std::nullopt;
  }
  BakedWorldOptions options;
  options.baked_name = "--baked";
  options.dat_dir_name = "--dat-dir";
  options.on_mismatch = [&](std::span<const InputDifference> differences) {
    report(differences);
    return Error(ErrorKind::Refused, "the archives differ from the manifest's");
  };
  auto opened = open_baked_world(dir, manifest, dat_dir, options);
  if (!opened) {
    if (differ) return "the archives differ from the manifest's";
    problems.push_back({dat_dir, opened.error().joined()});
    return "the archives could not be opened";
  }
  world.emplace(std::move(*opened));
  return std::nullopt;
}

void check_rebake(const fs::path& dir, const std::vector<LandblockFiles>& files, World& world, Problems& problems) {
  char expected[kMaxPlacementLineBytes];
  for (const LandblockFiles& lb : files) {
    if (!lb.placement) continue;
    const fs::path file = placement_path(dir, lb.landblock);
    auto rebaked = world.placements(lb.landblock);
    if (!rebaked) {
      problems.push_back({file, "re-bake failed: " + rebaked.error().joined()});
      continue;
    }
    if (!*rebaked) {
      problems.push_back({file, fmt::format("landblock 0x{:04X} has no terrain record in the archives", lb.landblock)});
      continue;
    }
    // A file that cannot be opened was reported by the file check.
    auto reader = PlacementFileReader::open(file);
    if (!reader) continue;
    const std::vector<SceneryPlacement>& placements = **rebaked;
    std::optional<std::uint64_t> differs_at;
    for (std::size_t i = 0; i < placements.size() && !differs_at; ++i) {
      const char* end = format_placement_line(expected, placements[i]);
      const std::string_view want(expected, static_cast<std::size_t>(end - expected) - 1);
      auto line = reader->next_line();
      if (!line || !*line || **line != want) differs_at = i + 1;
    }
    if (!differs_at) {
      auto line = reader->next_line();
      if (!line || *line) differs_at = placements.size() + 1;
    }
    if (differs_at) {
      problems.push_back({file, fmt::format("line {} differs from a re-bake ({} placements, {} mode, region 0x{:08X})",
                                            *differs_at, placements.size(), to_string(world.mode()),
                                            world.region_did())});
    }
  }
}

Result<VerifyReport> verify(const VerifyOptions& options) {
  auto files = list_baked_dir(options.baked, "--baked");
  if (!files) return std::unexpected(std::move(files).error());
  VerifyReport report;
  report.landblocks = files->size();
  check_not_being_written(options.baked, report.problems);
  const auto placement_files =
      static_cast<std::size_t>(std::count_if(files->begin(), files->end(), [](const auto& f) { return f.placement; }));
  const std::optional<Manifest> manifest = check_manifest(options.baked, report.problems);
  Problems file_problems;
  Problems archive_problems;
  report.archives_checked = options.dat_dir && manifest;
  if (options.rebake && !manifest) report.rebake_skipped = "no manifest to take the region and mode from";
  {
    // The archive checks and the re-bake run beside the file checks, which keeps both cores busy
    // when the re-bake is asked for; each keeps its own list, so the report's order is fixed.
    // Without a manifest there is nothing to compare the archives with, nor a region and mode to
    // bake in; the manifest problem already says so.
    std::jthread archives;
    if (options.dat_dir && manifest) {
      archives = std::jthread([&] {
        std::optional<World> world;
        auto skipped = check_archives(options.baked, *options.dat_dir, *manifest, options.rebake, world, archive_problems);
        if (options.rebake && world) {
          check_rebake(options.baked, *files, *world, archive_problems);
          report.rebaked = true;
        } else if (options.rebake) {
          report.rebake_skipped = skipped.value_or("the archives could not be opened");
        }
      });
    }
    check_files(options.baked, *files, file_problems);
  }
  // Files beyond the manifest's count that a re-bake found sound are no problem; without one,
  // nothing tells an earlier run's files from stray ones.
  if (manifest) check_count(options.baked, *manifest, placement_files, report.rebaked, report.problems);
  for (Problems* found : {&file_problems, &archive_problems}) {
    std::move(found->begin(), found->end(), std::back_inserter(report.problems));
  }
  return report;
}

std::string format_problem(const Problem& problem) {
  return fmt::format("{}: {}", problem.path.string(), problem.what);
}

std::string count_of(std::uint64_t n, std::string_view thing) {
  return fmt::format("{} {}{}", n, thing, n == 1 ? "" : "s");
}

std::string format_summary(const VerifyReport& report) {
  std::string checks = "files and lines";
  if (report.archives_checked) checks += ", archives";
  if (report.rebaked) checks += ", re-bake";
  if (report.rebake_skipped) checks += "; re-bake skipped: " + *report.rebake_skipped;
  return fmt::format("stravik-verify: {} checked ({}), {}", count_of(report.landblocks, "landblock"), checks,
                     count_of(report.problems.size(), "problem"));
}

}  // namespace marrowvale
