// io-floor: the least a bake has to spend on I/O. It hashes the three archives with SHA-256 in
// 64 KiB reads (as the pre-flight does), then writes the bake's output volume (the same number of
// bytes, split over the same number of placement files, each written through an 8 KiB buffer, read
// back in 64 KiB reads, hashed and given a 65-byte sidecar) and reports the time of each step. For a
// command that reads a bake instead of writing one, `--read-dir` reads and hashes every regular file
// of a baked directory once instead.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadChunk = 65536;
// write_file takes each block from the start of its pattern, so the pattern must hold at least
// this many bytes; main makes it exactly this long.
constexpr std::size_t kWriteBuffer = 8192;

// Prints the text for errno, so call it straight after the system call that failed, before another
// call can change errno.
[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "io-floor: {}: {}\n", what, std::strerror(errno));
  std::exit(1);
}

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Hashes the file piece by piece and returns lowercase hex, 64 characters for SHA-256. The
// caller's chunk is reused between files, and its size sets the size of each read. It must not be
// empty: a read of 0 bytes returns 0, which the loop takes for the end of the file.
std::string sha256_file(const fs::path& path, std::vector<std::uint8_t>& chunk) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("open " + path.string());
  Digest ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    // A signal can interrupt the read before any data arrives; that is not a failure, so the read
    // is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) die("read " + path.string());
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  std::array<unsigned char, 32> md{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md.data(), &len);
  std::string hex;
  // Two digits per byte keep leading zeros: 10 becomes 0a.
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// write may accept fewer bytes than asked. If 5000 of 8192 are taken, data moves on by 5000 and
// the loop goes round for the other 3192.
void write_all(int fd, const std::uint8_t* data, std::size_t n, const fs::path& path) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) die("write " + path.string());
    data += put;
    n -= static_cast<std::size_t>(put);
  }
}

// Replaces any earlier content and writes in blocks of at most kWriteBuffer: 20000 bytes go out as
// 8192, 8192 and 3616. With bytes at 0 the file is created empty.
void write_file(const fs::path& path, std::uint64_t bytes, const std::vector<std::uint8_t>& pattern) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) die("create " + path.string());
  for (std::uint64_t done = 0; done < bytes;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kWriteBuffer, bytes - done));
    write_all(fd, pattern.data(), n, path);
    done += n;
  }
  ::close(fd);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Measures the I/O floor of a bake: hash the archives, then write, re-read and hash the "
               "bake's output volume."};
  std::string dat_dir;
  std::string scratch;
  std::uint64_t out_bytes = 0;
  std::uint64_t files = 1;
  app.add_option("--dat-dir", dat_dir, "Directory with the three archives (hashed first when given)");
  std::string read_dir;
  app.add_option("--out-bytes", out_bytes, "Bytes of placement output to write (with --scratch)");
  // files divides out_bytes below, so zero has to be turned away here.
  app.add_option("--files", files, "Number of placement files to spread them over")->check(CLI::PositiveNumber);
  app.add_option("--scratch", scratch, "Directory for the output files (created; left in place)");
  app.add_option("--read-dir", read_dir, "Directory whose regular files are read and hashed once, e.g. a bake");
  CLI11_PARSE(app, argc, argv);

  std::vector<std::uint8_t> chunk(kReadChunk);
  const auto start = std::chrono::steady_clock::now();
  for (const char* name : {"client_portal.dat", "client_cell_1.dat", "client_local_English.dat"}) {
    // Without --dat-dir nothing is hashed and hash_inputs stays close to zero.
    if (dat_dir.empty()) break;
    const std::string hex = sha256_file(fs::path(dat_dir) / name, chunk);
    fmt::print(stderr, "io-floor: {} {}\n", name, hex.substr(0, 16));
  }
  const double hash_inputs = seconds_since(start);

  const auto read_start = std::chrono::steady_clock::now();
  std::uint64_t read_files = 0;
  if (!read_dir.empty()) {
    std::error_code ec;
    // If the directory cannot be opened, ec is set and the loop body does not run; the check after
    // the loop reports it. Subdirectories are not entered.
    for (const auto& entry : fs::directory_iterator(read_dir, ec)) {
      if (!entry.is_regular_file()) continue;
      sha256_file(entry.path(), chunk);
      ++read_files;
    }
    if (ec) {
      fmt::print(stderr, "io-floor: list {}: {}\n", read_dir, ec.message());
      return 1;
    }
  }
  const double read_inputs = seconds_since(read_start);
  // Without --scratch nothing is written, and --out-bytes and --files have no effect.
  if (scratch.empty()) {
    fmt::print("hash_inputs_s={:.3f} read_dir_s={:.3f} read_files={} total_s={:.3f}\n", hash_inputs, read_inputs,
               read_files, seconds_since(start));
    return 0;
  }

  std::error_code ec;
  fs::create_directories(scratch, ec);
  if (ec) {
    fmt::print(stderr, "io-floor: create {}: {}\n", scratch, ec.message());
    return 1;
  }
  // Text-like bytes: one placement line repeated, as the files would hold.
  const std::string line =
      R"({"obj_id":"0x02000135","x":101.552353,"y":17.003815,"z":190.284653,"qw":0.923880,"qx":0.000000,)"
      R"("qy":0.000000,"qz":0.382683,"scale":1.184521,"source_cell_x":4,"source_cell_y":0,"source_obj_idx":3})"
      "\n";
  std::vector<std::uint8_t> pattern(kWriteBuffer);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(line[i % line.size()]);

  const auto write_start = std::chrono::steady_clock::now();
  for (std::uint64_t f = 0; f < files; ++f) {
    // The first out_bytes % files files take one byte more, so the sizes add up exactly: 10 bytes
    // over 3 files give 4, 3 and 3.
    const std::uint64_t bytes = out_bytes / files + (f < out_bytes % files ? 1 : 0);
    const fs::path path = fs::path(scratch) / fmt::format("{:06}.scenery.jsonl", f);
    write_file(path, bytes, pattern);
    std::string sidecar = sha256_file(path, chunk) + "\n";
    fs::path side = path;
    // += appends to the file name itself, where / would start a new path component.
    side += ".sha256";
    const int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) die("create " + side.string());
    write_all(fd, reinterpret_cast<const std::uint8_t*>(sidecar.data()), sidecar.size(), side);
    ::close(fd);
  }
  const double write_outputs = seconds_since(write_start);
  // Counted from the first timer, so it also holds the --read-dir pass and the making of the
  // pattern, and can exceed the two printed step times together.
  const double total = seconds_since(start);

  fmt::print("hash_inputs_s={:.3f} write_outputs_s={:.3f} total_s={:.3f} out_bytes={} files={}\n", hash_inputs,
             write_outputs, total, out_bytes, files);
  return 0;
}
