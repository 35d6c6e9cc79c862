/*
 * Computes SHA-256 digests as lower-case hexadecimal text, using OpenSSL's EVP interface. The file
 * functions differ in how they open a path, but both pass the descriptor to one loop that feeds
 * chunks to a digest object and finishes it at end of file.
 */
#include "marrowvale/common/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "marrowvale/common/fd.hpp"

namespace marrowvale {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The high four bits come first: byte 0xAF becomes "af", so len bytes give twice as many
// characters.
std::string to_hex(const unsigned char* bytes, unsigned len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(std::size_t{len} * 2, '0');
  for (unsigned i = 0; i < len; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

// Fetched once: looking the algorithm up by name costs more than hashing a small file.
const EVP_MD* sha256_md() {
  // A failed fetch leaves this null for the rest of the process, which create() checks before
  // using it.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

struct Sha256::Ctx {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md;
};

Sha256::Sha256(std::unique_ptr<Ctx> ctx) : ctx_(std::move(ctx)) {}
// The moves and the destructor are defined after Ctx, because unique_ptr needs the complete type
// to delete it. A moved-from object has no context and must not be updated or finished.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
  auto ctx = std::make_unique<Ctx>();
  ctx->md.reset(EVP_MD_CTX_new());
  if (sha256_md() == nullptr || !ctx->md || EVP_DigestInit_ex(ctx->md.get(), sha256_md(), nullptr) != 1) {
    return std::unexpected(Error(ErrorKind::Io, "SHA-256 digest could not be set up"));
  }
  return Sha256(std::move(ctx));
}

void Sha256::update(std::span<const char> bytes) { EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size()); }

std::string Sha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx_->md.get(), digest, &len);
  // Starting the context afresh lets the same object hash another message, with nothing carried
  // over.
  EVP_DigestInit_ex(ctx_->md.get(), sha256_md(), nullptr);
  return to_hex(digest, len);
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error(errno).context("open for hash " + path.string()));
  return sha256_fd(fd.get());
}

// Leaves the descriptor open for its owner. Reading by explicit offset starts at byte 0 wherever
// the file position stands and does not move it, so the input must be seekable.
Result<std::string> sha256_fd(int fd) {
  auto digest = Sha256::create();
  if (!digest) return std::unexpected(std::move(digest).error());
  constexpr std::size_t kChunk = 65536;
  char chunk[kChunk];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, chunk, kChunk, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    digest->update(std::span<const char>(chunk, static_cast<std::size_t>(n)));
    // Short reads are harmless, as the offset advances by what arrived. A 70000-byte file may come
    // as 65536 and 4464 bytes, then 0 ends the loop.
    at += n;
  }
  return digest->finish();
}

// Unlike sha256_file, refuses directories, FIFOs and devices, and passes an opening error on
// without adding the path.
Result<std::string> sha256_regular_file(const std::filesystem::path& path) {
  auto fd = open_regular(path);
  if (!fd) return std::unexpected(std::move(fd).error());
  return sha256_fd(fd->get());
}

}  // namespace marrowvale
