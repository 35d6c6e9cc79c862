/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target, so the
 * name leads to either the old contents or the complete new ones. Any failure after creation
 * removes the temporary file.
 */
#include "marrowvale/common/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

namespace marrowvale {

// On success the caller owns both the open descriptor and the file on disk.
Result<std::pair<int, std::filesystem::path>> create_temp_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temp = path;
    // For "a.txt" in process 42 the first name is "a.txt.42.0.tmp". Staying in the same directory
    // lets rename work within one filesystem.
    temp += fmt::format(".{}.{}.tmp", ::getpid(), counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{fd, std::move(temp)};
    if (errno != EEXIST || attempt == 100) return std::unexpected(os_error(errno));
  }
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  const auto fail = [&](Error e) { return std::unexpected(std::move(e).context(fmt::format("write {}", path.native()))); };
  auto created = create_temp_beside(path);
  if (!created) return fail(std::move(created).error());
  const auto& [fd, temp] = *created;
  int error = 0;
  for (std::size_t done = 0; done < bytes.size() && error == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write changes neither error nor done, so the loop repeats it.
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  // Data is flushed before the rename, so the new name is not given to unwritten contents.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return fail(os_error(error));
  }
  return {};
}

}  // namespace marrowvale
