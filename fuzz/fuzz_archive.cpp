// Whole archives: open an arbitrary file and fetch every record its directory names. Opening
// and fetching must fail cleanly or return exactly what the entries promise.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "marrowvale/dat/database.hpp"
#include "support.hpp"

using namespace marrowvale;

namespace {

// One in-memory file reused for every input; the reader opens it by path like any archive.
struct MemFile {
  int fd = ::memfd_create("fuzz-archive", MFD_CLOEXEC);
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  void fill(const std::uint8_t* data, std::size_t size) const {
    fuzz::check(::ftruncate(fd, 0) == 0, "ftruncate on the memfd");
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      fuzz::check(n > 0, "pwrite to the memfd");
      done += static_cast<std::size_t>(n);
    }
  }
};

void consume(const DatError& e) {
  (void)e.to_string();
  (void)e.cause();
  (void)e.debug();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemFile file;
  fuzz::check(file.fd >= 0, "memfd_create");
  file.fill(data, size);

  auto db = DatDatabase::open(file.path);
  if (!db) {
    consume(db.error());
    return 0;
  }
  for (const DatFileEntry& entry : db->entries()) {
    const std::uint32_t id = entry.id;
    fuzz::check(db->entries().find(id) == &entry, "an entry is not found under its own id");
    auto got = db->get_file(id);
    if (!got) {
      consume(got.error());
      fuzz::check(got.error().get<DatError::NotFound>() == nullptr, "a listed id is not found");
      continue;
    }
    if ((entry.bit_flags & 1u) == 0) {
      fuzz::check(got->size() == entry.size, "a stored record comes back at another size");
    } else {
      // Decompression keeps no state between records.
      auto again = db->get_file(id);
      fuzz::check(again && *again == *got, "fetching a record twice gives different bytes");
    }
  }
  // An id nobody stores: the directory must answer without touching the file.
  if (!db->entries().contains(0xFFFFFFFFu)) {
    auto missing = db->get_file(0xFFFFFFFFu);
    fuzz::check(!missing && missing.error().get<DatError::NotFound>() != nullptr, "a missing id is not NotFound");
  }
  return 0;
}
