/*
 * Decides whether an archive directory may be used and, if so, opens and fingerprints it.
 * check_dat_dir goes from cheap checks to costly ones: the directory itself, the archive files, a
 * walk over its entries, the record ids of the opened archives and last the hashes. The first
 * failure ends it with an Error, of kind Refused where modding leftovers are found. On success the
 * portal and cell databases move into the returned DatDirCheck together with all three hashes.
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

#include "fd.hpp"
#include "logging.hpp"
#include "marrowvale/bake/format.hpp"
#include "marrowvale/bake/sha256.hpp"
#include "marrowvale/common/utf8.hpp"

namespace marrowvale {

namespace {

std::string refusal(std::string_view dat_dir_name, std::string_view what) {
  return fmt::format("{} contains {} — bake refuses to run against custom DATs", dat_dir_name, what);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The next entry other than "." and "..", nothing at the end, or the OS error.
Result<std::optional<std::string_view>> next_entry(DIR* dir) {
  while (true) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(os_error());
      return std::nullopt;
    }
    // The view points into the directory stream's own storage. It holds until the next readdir on
    // this stream or its closedir, so an entry must be dealt with before the next one is asked
    // for.
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") return name;
  }
}

// is_symlink is a constant false because `st` comes from stat, which reports a link's target.
std::string file_type_text(const struct stat& st) {
  return fmt::format("FileType {{ is_file: {}, is_dir: {}, is_symlink: false, .. }}", S_ISREG(st.st_mode),
                     S_ISDIR(st.st_mode));
}

Result<void> check_archive_files(const std::filesystem::path& dat_dir, std::string_view name) {
  for (const ArchiveFile& a : kArchiveFiles) {
    const std::filesystem::path path = dat_dir / a.file_name;
    struct stat st {};
    // A link to a regular file passes, while a dangling one fails here with the OS error.
    if (::stat(path.c_str(), &st) != 0) {
      return std::unexpected(os_error().context(fmt::format("stat {} at `{}`", a.file_name, path.string())));
    }
    if (!S_ISREG(st.st_mode)) {
      return std::unexpected(Error(
          fmt::format("{}: `{}` is not a regular file (got file_type={})", name, path.string(), file_type_text(st)),
          ErrorKind::InvalidArgument));
    }
  }
  return {};
}

// Only an empty directory passes: even an entry that cannot be read counts as content.
Result<void> check_custom_textures(const std::filesystem::path& path, std::string_view dat_dir_name) {
  DirHandle dir(::opendir(path.c_str()));
  // A plain file called custom_textures ends here too, with the OS error instead of a refusal.
  if (!dir) return std::unexpected(os_error());
  auto first = next_entry(dir.get());
  if (!first || first->has_value()) {
    return std::unexpected(Error(refusal(dat_dir_name, "non-empty `custom_textures/`"), ErrorKind::Refused));
  }
  return {};
}

Result<void> check_entry(const std::filesystem::path& dat_dir, std::string_view dat_dir_name, std::string_view raw_name) {
  // The lossy text serves comparison and messages; the path below is built from the raw bytes, so
  // it names the entry as the file system has it.
  const std::string name = utf8::lossy(raw_name);
  if (name == "custom_textures") return check_custom_textures(dat_dir / raw_name, dat_dir_name);
  if (name.starts_with("iter-")) {
    return std::unexpected(
        Error(refusal(dat_dir_name, fmt::format("modder-iteration marker `{}`", name)), ErrorKind::Refused));
  }
  if (name.ends_with(".wbproj")) {
    return std::unexpected(
        Error(refusal(dat_dir_name, fmt::format("WorldBuilder project file `{}`", name)), ErrorKind::Refused));
  }
  return {};
}

Result<void> check_dir_entries(const std::filesystem::path& dat_dir, std::string_view name) {
  DirHandle dir(::opendir(dat_dir.c_str()));
  if (!dir) return std::unexpected(os_error().context(fmt::format("read {} `{}`", name, dat_dir.string())));
  while (true) {
    auto entry = next_entry(dir.get());
    if (!entry) return std::unexpected(std::move(entry).error());
    if (!entry->has_value()) return {};
    if (auto r = check_entry(dat_dir, name, **entry); !r) return r;
  }
}

Result<void> check_record_ids(const DatDatabase& db, std::string_view dat_dir_name, std::string_view label) {
  // Keeping the smallest id makes the message independent of the order of the entries: with
  // 0x02FF0007 and 0x01FF0003 present, 0x01FF0003 is named.
  std::optional<std::uint32_t> smallest;
  for (const DatFileEntry& entry : db.entries()) {
    if (is_modder_allocated(entry.id) && (!smallest || entry.id < *smallest)) smallest = entry.id;
  }
  if (!smallest) return {};
  return std::unexpected(Error(
      refusal(dat_dir_name, fmt::format("modder-allocated record 0x{:08X} in {}", *smallest, label)), ErrorKind::Refused));
}

}  // namespace

Result<DatDirCheck> check_dat_dir(const std::filesystem::path& dat_dir, std::string_view name) {
  struct stat st {};
  // Only ENOENT counts as not found. After another failure, such as a path component that may not
  // be searched, the zeroed mode in `st` fails S_ISDIR and the kind becomes InvalidArgument.
  const bool found = ::stat(dat_dir.c_str(), &st) == 0 || errno != ENOENT;
  if (!found || !S_ISDIR(st.st_mode)) {
    const ErrorKind kind = found ? ErrorKind::InvalidArgument : ErrorKind::NotFound;
    return std::unexpected(Error(fmt::format("{} `{}` is not a directory", name, dat_dir.string()), kind));
  }
  if (auto r = check_archive_files(dat_dir, name); !r) return std::unexpected(std::move(r).error());
  if (auto r = check_dir_entries(dat_dir, name); !r) return std::unexpected(std::move(r).error());

  // All three are opened before record ids are looked at, so an archive that will not open is
  // reported ahead of a modder record in an earlier one.
  std::array<std::optional<DatDatabase>, 3> dbs;
  for (std::size_t i = 0; i < kArchiveFiles.size(); ++i) {
    const std::filesystem::path path = dat_dir / kArchiveFiles[i].file_name;
    auto db = DatDatabase::open(path);
    if (!db) return std::unexpected(Error::from(db.error()).context("open " + path.string()));
    dbs[i].emplace(std::move(*db));
  }
  for (std::size_t i = 0; i < kArchiveFiles.size(); ++i) {
    if (auto r = check_record_ids(*dbs[i], name, kArchiveFiles[i].label); !r) return std::unexpected(std::move(r).error());
  }

  // Hashing is most of the pre-flight's time, one archive at a time on one core. The cell
  // archive, the largest, is hashed here while a second thread hashes the other two; a failure is
  // reported as when they were hashed in turn, the first archive's first.
  std::array<Result<std::string>, 3> hashed;
  {
    // The two threads write different elements of `hashed`, so no lock is needed, and the jthread
    // joins at the closing brace, before the results are read.
    std::jthread others([&] {
      for (const std::size_t i : {std::size_t{0}, std::size_t{2}}) {
        hashed[i] = sha256_file(dat_dir / kArchiveFiles[i].file_name);
        // If archive 0 fails, element 2 keeps its default empty string; the loop below stops at 0
        // and never takes that string for a hash.
        if (!hashed[i]) return;
      }
    });
    hashed[1] = sha256_file(dat_dir / kArchiveFiles[1].file_name);
  }
  std::array<std::string, 3> hashes;
  for (std::size_t i = 0; i < kArchiveFiles.size(); ++i) {
    if (!hashed[i]) return std::unexpected(std::move(hashed[i]).error());
    hashes[i] = std::move(*hashed[i]);
  }
  dbs[2].reset();  // the run never reads the language archive

  if (info_enabled()) {
    logger().info("pre-flight ok: portal_hash={} cell_hash={} local_hash={}", std::string_view(hashes[0]).substr(0, 16),
                  std::string_view(hashes[1]).substr(0, 16), std::string_view(hashes[2]).substr(0, 16));
  }
  return DatDirCheck{std::move(*dbs[0]), std::move(*dbs[1]), std::move(hashes[0]), std::move(hashes[1]),
                     std::move(hashes[2])};
}

}  // namespace marrowvale
