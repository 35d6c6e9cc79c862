#include "marrowvale/baked/writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "marrowvale/common/fd.hpp"
#include "fixed6.hpp"
#include "marrowvale/common/fd.hpp"
#include "marrowvale/common/sha256.hpp"

namespace marrowvale {

namespace {

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr mode_t kCreateMode = 0666;  // before the umask
// A file that must appear whole or not at all is written under its name with this added, in the
// same directory, and renamed into place.
constexpr std::string_view kTempSuffix = ".tmp";

// Opens an output for writing without following a link planted under its name, so that the bake
// never overwrites a file elsewhere or creates one outside the directory. Only a link to a regular
// file or to nothing is refused: a link to a device is written through as before, which is how a
// full disk is reproduced. The check costs nothing unless the name is a link.
Result<UniqueFd> open_output(const std::filesystem::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW, kCreateMode));
  if (fd || errno != ELOOP) return fd;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
    return std::unexpected(Error(ErrorKind::Refused, "a symbolic link to a file; the bake writes no file through one"));
  }
  return UniqueFd(::open(path.c_str(), flags, kCreateMode));
}

// Creates `path`; errors say "create {named}".
Result<UniqueFd> create_file(const std::filesystem::path& path, const std::filesystem::path& named) {
  auto fd = open_output(path, kCreateFlags);
  if (!fd) return std::unexpected(std::move(fd).error().context("create " + named.string()));
  if (!*fd) return std::unexpected(os_error(errno).context("create " + named.string()));
  return fd;
}

// Gives `path` the content `text` so that the name never shows less than all of it, even to a
// reader after a kill: the bytes go to an unnamed file in the directory, which is then given the
// name (a link through /proc, the one way an unnamed file gets a name without privileges). Where
// the file system has no unnamed files, /proc is missing or something already has the name, they
// go to a temporary name and are renamed into place, which costs a little more for each file.
// Errors say "create {path}"; a failed write leaves nothing behind.
Result<void> write_whole(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  if (UniqueFd unnamed(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kCreateMode)); unnamed) {
    if (auto r = write_all(unnamed.get(), text); !r) return std::unexpected(std::move(r).error());
    const std::string proc = "/proc/self/fd/" + std::to_string(unnamed.get());
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    if (errno != EEXIST && errno != ENOENT && errno != EPERM && errno != EXDEV) {
      return std::unexpected(os_error(errno).context("create " + path.string()));
    }
  }
  std::filesystem::path temp_path = path;
  temp_path += kTempSuffix;
  auto temp = create_file(temp_path, path);
  if (!temp) return std::unexpected(std::move(temp).error());
  if (auto r = write_all(temp->get(), text); !r) {
    ::unlink(temp_path.c_str());  // a partial line vouches for nothing
    return std::unexpected(std::move(r).error());
  }
  temp->reset();
  if (::rename(temp_path.c_str(), path.c_str()) != 0) {
    Error e = os_error(errno).context("create " + path.string());
    ::unlink(temp_path.c_str());
    return std::unexpected(std::move(e));
  }
  return {};
}

// A placement file is opened for reading as well, so that its hash reads the bytes back through
// the same descriptor instead of looking its name up again in a directory of some 130,000 files.
// An existing file that may be written but not read is still written, and then fails where it is
// hashed.
struct PlacementFile {
  UniqueFd fd;
  bool readable = false;
};

Result<PlacementFile> create_placement_file(const std::filesystem::path& path) {
  constexpr int kReadWrite = (kCreateFlags & ~O_WRONLY) | O_RDWR;
  auto opened = open_output(path, kReadWrite);
  if (!opened) return std::unexpected(std::move(opened).error().context("create " + path.string()));
  PlacementFile file{std::move(*opened), true};
  if (!file.fd && errno == EACCES) {
    opened = open_output(path, kCreateFlags);
    if (!opened) return std::unexpected(std::move(opened).error().context("create " + path.string()));
    file = {std::move(*opened), false};
  }
  if (!file.fd) return std::unexpected(os_error(errno).context("create " + path.string()));
  return file;
}

// Placement lines are formatted straight into this buffer; it is written out whenever the next
// line might not fit. With a digest, every byte the file took is fed to it as well.
class LineWriter {
 public:
  LineWriter(int fd, Sha256* digest) : fd_(fd), digest_(digest) {}

  Result<void> add(const SceneryPlacement& p) {
    if (buf_.size() - len_ < kMaxPlacementLineBytes) {
      if (auto r = flush(); !r) return r;
    }
    len_ = static_cast<std::size_t>(format_placement_line(buf_.data() + len_, p) - buf_.data());
    return {};
  }

  Result<void> flush() {
    const std::span<const char> bytes(buf_.data(), len_);
    auto r = write_all(fd_, bytes);
    if (r && digest_ != nullptr) digest_->update(bytes);
    len_ = 0;
    return r;
  }

 private:
  int fd_;
  Sha256* digest_;
  std::size_t len_ = 0;
  std::array<char, 8192> buf_;
};

}  // namespace

SidecarLedger SidecarLedger::scan(const std::filesystem::path& out_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(out_dir, ec);
  if (ec) return {};
  SidecarLedger ledger;
  ledger.possible_.assign(ledger.possible_.size(), false);
  // Letter case is ignored, in case the file system ignores it too.
  const std::string suffix = std::string(kPlacementFileSuffix) + std::string(kSidecarSuffix);
  const std::string_view kSuffix = suffix;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != 6 + kSuffix.size() || name[0] != '0' || lower(name[1]) != 'x') continue;
    if (!std::equal(kSuffix.begin(), kSuffix.end(), name.begin() + 6,
                    [&](char want, char got) { return want == lower(got); })) {
      continue;
    }
    unsigned id = 0;
    const auto [end, err] = std::from_chars(name.data() + 2, name.data() + 6, id, 16);
    if (err == std::errc() && end == name.data() + 6) ledger.mark(static_cast<std::uint16_t>(id));
  }
  // A listing cut short may have missed one.
  if (ec) return {};
  return ledger;
}

Result<std::filesystem::path> write_landblock_files(const std::filesystem::path& out_dir, std::uint16_t landblock,
                                                    std::span<const SceneryPlacement> placements) {
  SidecarLedger any;
  return write_landblock_files(out_dir, landblock, placements, any);
}

Result<std::filesystem::path> write_landblock_files(const std::filesystem::path& out_dir, std::uint16_t landblock,
                                                    std::span<const SceneryPlacement> placements,
                                                    SidecarLedger& ledger) {
  const std::filesystem::path path = out_dir / placement_file_name(landblock);
  std::filesystem::path sidecar_path = path;
  sidecar_path += kSidecarSuffix;
  // A sidecar from an earlier run would vouch for bytes this run is about to replace; it goes
  // first, so that a failure below never leaves a sidecar that disagrees with the file on disk.
  if (ledger.may_exist(landblock) && ::unlink(sidecar_path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(os_error(errno).context("create " + sidecar_path.string()));
  }
  auto file = create_placement_file(path);
  if (!file) return std::unexpected(std::move(file).error());
  // The sidecar must describe what is on disk, not what was meant to be written. A regular file,
  // truncated when opened, holds exactly the bytes its writes took, so those are hashed as they
  // go; whatever else the name leads to (a device, a pipe) is read back and shows what it holds,
  // or fails as it does.
  std::optional<Sha256> digest;
  struct stat st {};
  if (file->readable && ::fstat(file->fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (auto d = Sha256::create()) digest.emplace(std::move(*d));
  }
  LineWriter writer(file->fd.get(), digest ? &*digest : nullptr);
  for (const SceneryPlacement& p : placements) {
    if (auto r = writer.add(p); !r) return std::unexpected(std::move(r).error());
  }
  if (auto r = writer.flush(); !r) return std::unexpected(std::move(r).error());

  auto hash = digest ? Result<std::string>(digest->finish())
                     : file->readable ? sha256_fd(file->fd.get()) : sha256_file(path);
  if (!hash) return std::unexpected(std::move(hash).error().context("sha256 " + path.string()));
  ledger.mark(landblock);
  // A bake killed while writing the sidecar must not leave part of a hash line under its name.
  *hash += '\n';
  auto sidecar = write_whole(sidecar_path, *hash);
  if (!sidecar) return std::unexpected(std::move(sidecar).error());
  return path;
}

Result<OutDirLock> OutDirLock::take(const std::filesystem::path& out_dir, std::string_view name) {
  const std::string context = fmt::format("lock {} `{}`", name, out_dir.native());
  UniqueFd dir(::open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(os_error(errno).context(context));
  while (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return std::unexpected(Error(ErrorKind::Refused, "the directory is being written by another bake").context(context));
    }
    return std::unexpected(os_error(errno).context(context));
  }
  // Readers must be able to see the bake without taking anything a bake starting meanwhile could
  // trip over: they test for this record lock (is_being_written), which they never take. A file
  // system without record locks only hides the bake from readers; writers still exclude each other.
  struct flock mark {};
  mark.l_type = F_RDLCK;
  mark.l_whence = SEEK_SET;
  while (::fcntl(dir.get(), F_OFD_SETLK, &mark) != 0 && errno == EINTR) {
  }
  // The descriptor, and with it both locks, now belongs to the OutDirLock.
  return OutDirLock(dir.release());
}

OutDirLock::OutDirLock(OutDirLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
OutDirLock& OutDirLock::operator=(OutDirLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}
OutDirLock::~OutDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> retire_stale_manifest(const std::filesystem::path& out_dir, const BakeInputs& inputs) {
  const std::filesystem::path path = out_dir / kManifestFileName;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // Read without waiting, in case the name became a FIFO since the stat: then it is refused unread
  // and, not being a manifest, left for the manifest write to fail on.
  if (auto earlier = read_manifest(out_dir)) {
    if (input_differences(earlier->inputs(), inputs).empty()) return {};
  } else if (earlier.error().kind() == ErrorKind::InvalidArgument) {
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(os_error(errno).context("remove " + path.string()));
  }
  // The removal must reach the disk before any placement file is rewritten.
  UniqueFd dir(::open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.get()) != 0) return std::unexpected(os_error(errno).context("sync " + out_dir.string()));
  return {};
}

Result<void> write_manifest(const std::filesystem::path& out_dir, const Manifest& manifest) {
  const std::string text = format_manifest(manifest);
  const std::filesystem::path path = out_dir / kManifestFileName;
  std::filesystem::path temp = path;
  temp += kTempSuffix;
  auto fail = [&](Error e) {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e).context("write " + path.string()));
  };

  auto opened = open_output(temp, kCreateFlags);
  if (!opened) return fail(std::move(opened).error());
  UniqueFd fd = std::move(*opened);
  if (!fd) return fail(os_error(errno));
  if (auto r = write_all(fd.get(), text); !r) return fail(std::move(r).error());
  // Durable before it becomes visible: a crash after the rename must not expose an empty file.
  if (::fsync(fd.get()) != 0) return fail(os_error(errno));
  fd.reset();
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(os_error(errno));
  return {};
}

namespace {

// mkdir -p, returning errno. The error is the operating system's own for the first directory that
// cannot be made, e.g. ENOTDIR below a regular file.
int make_dirs(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int code = errno;
  if (code == ENOENT) {
    const std::filesystem::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return code;
    if (const int parent_code = make_dirs(parent); parent_code != 0) return parent_code;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    code = errno;
  }
  // Existing directories are fine, including one made by someone else meanwhile; a trailing
  // slash makes mkdir report the same.
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return code;
}

}  // namespace

Result<void> create_out_dir(const std::filesystem::path& dir, std::string_view name) {
  if (const int code = make_dirs(dir); code != 0) {
    return std::unexpected(os_error(code).context(fmt::format("create {} `{}`", name, dir.native())));
  }
  return {};
}

}  // namespace marrowvale
