/*
 * Vets an archive directory before anything is read from it, and hashes its three archives when
 * asked. The checks run from cheap to costly: file types, then directory entries, then opening the
 * archives and scanning their record ids, and hashing last, so a refused directory never pays for
 * reading whole archives. The first failure ends the run and is handed up. Allowing modded content
 * skips the entry and record-id scans, but the archives must still be regular files that open. The
 * order of kArchiveFiles is shared state: indexes 0, 1 and 2 are used as portal, cell and language
 * archive throughout.
 */
#include "preflight.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "marrowvale/common/fd.hpp"
#include "marrowvale/common/library_log.hpp"
#include "marrowvale/common/sha256.hpp"
#include "marrowvale/common/utf8.hpp"

namespace marrowvale {

namespace {

std::string refusal(std::string_view dat_dir_name, std::string_view what) {
  return fmt::format("{} contains {} — bake refuses to run against custom DATs", dat_dir_name, what);
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed opendir never reaches
// closedir.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The next entry other than "." and "..", nothing at the end, or the OS error.
Result<std::optional<std::string_view>> next_entry(DIR* dir) {
  while (true) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Without this reset, a stale errno from an earlier call would turn a normal end into an
    // error.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(os_error(errno));
      return std::nullopt;
    }
    const std::string_view name = e->d_name;
    // The view points into the directory stream's own buffer: it holds only until the next readdir
    // on, or the closing of, the same stream, so callers must use or copy it first.
    if (name != "." && name != "..") return name;
  }
}

// is_symlink is fixed at false because the status comes from stat, which follows links and so
// never reports one.
std::string file_type_text(const struct stat& st) {
  return fmt::format("FileType {{ is_file: {}, is_dir: {}, is_symlink: false, .. }}", S_ISREG(st.st_mode),
                     S_ISDIR(st.st_mode));
}

Result<void> check_archive_files(const std::filesystem::path& dat_dir, std::string_view name) {
  for (const ArchiveFile& a : kArchiveFiles) {
    const std::filesystem::path path = dat_dir / a.file_name;
    struct stat st {};
    // stat looks through symbolic links, so a link to a regular file passes as an archive.
    if (::stat(path.c_str(), &st) != 0) {
      return std::unexpected(os_error(errno).context(fmt::format("stat {} at `{}`", a.file_name, path.string())));
    }
    if (!S_ISREG(st.st_mode)) {
      return std::unexpected(Error(
          ErrorKind::InvalidArgument,
          fmt::format("{}: `{}` is not a regular file (got file_type={})", name, path.string(), file_type_text(st))));
    }
  }
  return {};
}

// Only an empty directory passes: even an entry that cannot be read counts as content.
Result<void> check_custom_textures(const std::filesystem::path& path, std::string_view dat_dir_name) {
  DirHandle dir(::opendir(path.c_str()));
  if (!dir) return std::unexpected(os_error(errno));
  auto first = next_entry(dir.get());
  if (!first || first->has_value()) {
    return std::unexpected(Error(ErrorKind::Refused, refusal(dat_dir_name, "non-empty `custom_textures/`")));
  }
  return {};
}

Result<void> check_entry(const std::filesystem::path& dat_dir, std::string_view dat_dir_name, std::string_view raw_name) {
  // The lossy copy serves the comparisons and the messages; the path below is built from the raw
  // bytes, since a replaced character would name a different file.
  const std::string name = utf8::lossy(raw_name);
  if (name == "custom_textures") return check_custom_textures(dat_dir / raw_name, dat_dir_name);
  if (name.starts_with("iter-")) {
    return std::unexpected(
        Error(ErrorKind::Refused, refusal(dat_dir_name, fmt::format("modder-iteration marker `{}`", name))));
  }
  if (name.ends_with(".wbproj")) {
    return std::unexpected(
        Error(ErrorKind::Refused, refusal(dat_dir_name, fmt::format("WorldBuilder project file `{}`", name))));
  }
  return {};
}

// Looks at the top level only and stops at the first offending entry, so with several of them the
// one named depends on the order readdir yields.
Result<void> check_dir_entries(const std::filesystem::path& dat_dir, std::string_view name) {
  DirHandle dir(::opendir(dat_dir.c_str()));
  if (!dir) return std::unexpected(os_error(errno).context(fmt::format("read {} `{}`", name, dat_dir.string())));
  while (true) {
    auto entry = next_entry(dir.get());
    if (!entry) return std::unexpected(std::move(entry).error());
    if (!entry->has_value()) return {};
    if (auto r = check_entry(dat_dir, name, **entry); !r) return r;
  }
}

// Scans every entry instead of stopping at the first hit, so the message names the same record
// whatever the archive's order: flagged ids met as 0x30, 0x10, 0x20 report 0x00000010.
Result<void> check_record_ids(const DatDatabase& db, std::string_view dat_dir_name, std::string_view label) {
  std::optional<std::uint32_t> smallest;
  for (const DatFileEntry& entry : db.entries()) {
    if (is_modder_allocated(entry.id) && (!smallest || entry.id < *smallest)) smallest = entry.id;
  }
  if (!smallest) return {};
  return std::unexpected(Error(
      ErrorKind::Refused, refusal(dat_dir_name, fmt::format("modder-allocated record 0x{:08X} in {}", *smallest, label))));
}

}  // namespace

Result<ArchiveHashes> hash_archives(const std::filesystem::path& dat_dir) {
  // Hashing is most of the pre-flight's time, one archive at a time on one core. The cell
  // archive, the largest, is hashed here while a second thread hashes the other two; a failure is
  // reported as when they were hashed in turn, the first archive's first.
  std::array<Result<std::string>, 3> hashed;
  {
    std::jthread others([&] {
      for (const std::size_t i : {std::size_t{0}, std::size_t{2}}) {
        hashed[i] = sha256_file(dat_dir / kArchiveFiles[i].file_name);
        // Leaving early keeps entry 2 at its default, an empty string that looks like success.
        // That is never returned, because entry 0 holds the error and the loop after the join
        // meets it first.
        if (!hashed[i]) return;
      }
    });
    // Each thread writes its own elements of the array, so no lock is needed. The closing brace
    // joins the jthread, and only then is it sound to read the results.
    hashed[1] = sha256_file(dat_dir / kArchiveFiles[1].file_name);
  }
  for (std::size_t i = 0; i < kArchiveFiles.size(); ++i) {
    if (!hashed[i]) return std::unexpected(std::move(hashed[i]).error());
  }
  return ArchiveHashes{std::move(*hashed[0]), std::move(*hashed[1]), std::move(*hashed[2])};
}

Result<DatDirCheck> check_dat_dir(const std::filesystem::path& dat_dir, std::string_view name,
                                  DatDirCheckOptions options) {
  struct stat st {};
  // Only ENOENT counts as not found. Any other stat failure counts as found and, as st starts
  // zeroed and so is no directory, comes out as invalid-argument, just like a path that names a
  // file.
  const bool found = ::stat(dat_dir.c_str(), &st) == 0 || errno != ENOENT;
  if (!found || !S_ISDIR(st.st_mode)) {
    const ErrorKind kind = found ? ErrorKind::InvalidArgument : ErrorKind::NotFound;
    return std::unexpected(Error(kind, fmt::format("{} `{}` is not a directory", name, dat_dir.string())));
  }
  if (auto r = check_archive_files(dat_dir, name); !r) return std::unexpected(std::move(r).error());
  if (!options.allow_modded) {
    if (auto r = check_dir_entries(dat_dir, name); !r) return std::unexpected(std::move(r).error());
  }

  // All three archives are opened before any record id is checked, so an archive that does not
  // open is reported ahead of a modder-allocated record in an earlier one.
  std::array<std::optional<DatDatabase>, 3> dbs;
  for (std::size_t i = 0; i < kArchiveFiles.size(); ++i) {
    const std::filesystem::path path = dat_dir / kArchiveFiles[i].file_name;
    auto db = DatDatabase::open(path);
    if (!db) return std::unexpected(to_error(db.error()).context("open " + path.string()));
    dbs[i].emplace(std::move(*db));
  }
  if (!options.allow_modded) {
    for (std::size_t i = 0; i < kArchiveFiles.size(); ++i) {
      if (auto r = check_record_ids(*dbs[i], name, kArchiveFiles[i].label); !r) {
        return std::unexpected(std::move(r).error());
      }
    }
  }
  dbs[2].reset();  // nothing reads the language archive's records

  std::optional<ArchiveHashes> hashes;
  if (options.hash_archives) {
    auto hashed = hash_archives(dat_dir);
    if (!hashed) return std::unexpected(std::move(hashed).error());
    hashes = std::move(*hashed);
    if (library_log::info_enabled()) {
      // The log gets the first 16 characters of each hash; the result carries them in full.
      library_log::logger().info("pre-flight ok: portal_hash={} cell_hash={} local_hash={}",
                                 std::string_view(hashes->portal).substr(0, 16),
                                 std::string_view(hashes->cell).substr(0, 16),
                                 std::string_view(hashes->local).substr(0, 16));
    }
  }
  // The hashes stay empty unless the options asked for them, which tells the caller that they have
  // yet to be computed.
  return DatDirCheck{std::move(*dbs[0]), std::move(*dbs[1]), std::move(hashes)};
}

}  // namespace marrowvale
