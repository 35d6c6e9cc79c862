/*
 * Hashes a file with OpenSSL and returns the digest as lower-case hexadecimal text. sha256_file
 * opens the path and hands the descriptor to sha256_fd, which feeds the bytes chunk by chunk into
 * a digest context and passes the result to to_hex.
 */
#include "sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "fd.hpp"
#include "marrowvale/dat/io_error.hpp"

namespace marrowvale {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string to_hex(const unsigned char* bytes, unsigned len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(std::size_t{len} * 2, '0');
  for (unsigned i = 0; i < len; ++i) {
    // The high half comes first: the byte 0xA9 becomes "a9".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace

Result<std::string> sha256_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error().context("open for hash " + path.string()));
  return sha256_fd(fd.get());
}

Result<std::string> sha256_fd(int fd) {
  // Fetched once: looking the algorithm up by name costs more than hashing a small file.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // Each call has its own context, so calls on different threads, as in the pre-flight, share only
  // the fetched algorithm.
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (sha256 == nullptr || !ctx || EVP_DigestInit_ex(ctx.get(), sha256, nullptr) != 1) {
    return std::unexpected(Error("SHA-256 digest could not be set up"));
  }
  constexpr std::size_t kChunk = 65536;
  unsigned char chunk[kChunk];
  for (off_t at = 0;;) {
    // pread takes the offset itself, so the descriptor's position is neither used nor moved. A
    // short read advances `at` by just what arrived, and an interrupted one is repeated at the
    // same offset.
    const ssize_t n = ::pread(fd, chunk, kChunk, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error());
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), chunk, static_cast<std::size_t>(n));
    at += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return to_hex(digest, len);
}

}  // namespace marrowvale
