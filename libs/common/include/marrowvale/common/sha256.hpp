#pragma once

// SHA-256 as the bake records it: 64 lower-case hexadecimal digits. The functions may run on
// several threads at once; a Sha256 object belongs to one thread at a time.

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "marrowvale/common/error.hpp"

namespace marrowvale {

// SHA-256 fed piece by piece, for callers that see a file's bytes in their own reads.
class Sha256 {
 public:
  static Result<Sha256> create();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();
  void update(std::span<const char> bytes);
  // 64 lower-case hexadecimal digits; the digest starts again from nothing afterwards.
  std::string finish();

 private:
  struct Ctx;
  explicit Sha256(std::unique_ptr<Ctx> ctx);
  std::unique_ptr<Ctx> ctx_;
};

// SHA-256 of the file's bytes as 64 lower-case hexadecimal digits, read in 64 KiB chunks so that
// archives of any size are hashed in constant memory.
Result<std::string> sha256_file(const std::filesystem::path& path);

// The same for the bytes of an open file, from its start to its end whatever the file position.
Result<std::string> sha256_fd(int fd);

// The same for a file that must be a regular file: anything else (a FIFO, a device, a link to
// one) is refused without being opened for reading.
Result<std::string> sha256_regular_file(const std::filesystem::path& path);

}  // namespace marrowvale
