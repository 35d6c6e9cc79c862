#include "marrowvale/dat/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "marrowvale/dat/utils.hpp"

namespace marrowvale {

namespace {

constexpr std::uint64_t kHeaderOffset = 0x140;
constexpr std::uint64_t kHeaderSize = 80;
constexpr std::uint32_t kNodeSize = 1716;
constexpr std::uint32_t kBranchCount = 62;
constexpr std::uint32_t kMaxEntries = 61;
constexpr std::uint32_t kEntriesAt = 4 * kBranchCount + 4;
constexpr std::uint32_t kEntrySize = 24;
static_assert(kEntriesAt + kMaxEntries * kEntrySize == kNodeSize);
// Real directories are a handful of levels deep; anything this deep is damage, and refusing it
// keeps the recursive walk's stack bounded.
constexpr unsigned kMaxDepth = 64;

std::expected<void, IoError> pread_exact(int fd, std::uint8_t* dst, std::uint64_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, dst, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (got == 0) return std::unexpected(IoError::eof());
    dst += got;
    n -= static_cast<std::uint64_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

// Reads up to `n` bytes from the current file position; fewer only at the end of the file.
std::expected<std::uint64_t, IoError> read_upto(int fd, std::uint8_t* dst, std::uint64_t n) {
  std::uint64_t total = 0;
  while (total < n) {
    const ssize_t got = ::read(fd, dst + total, n - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
  }
  return total;
}

std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

DatError corruption(std::string message) { return DatError::Corruption{std::move(message)}; }

}  // namespace

DatEntryMap::DatEntryMap(std::vector<DatFileEntry> walk_order) : items_(std::move(walk_order)) {
  const std::size_t n = items_.size();
  // About one bucket per entry, but never finer than the top 16 bits.
  int bits = 0;
  while (bits < 16 && (std::size_t{1} << bits) < n) ++bits;
  shift_ = 32 - bits;
  const std::size_t buckets = std::size_t{1} << bits;

  // Counting sort by bucket; within a bucket, keys stay in walk order.
  starts_.assign(buckets + 1, 0);
  for (const DatFileEntry& e : items_) ++starts_[bucket_of(e.id) + 1];
  for (std::size_t b = 0; b < buckets; ++b) starts_[b + 1] += starts_[b];
  std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
  keys_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys_[next[bucket_of(items_[i].id)]++] = {items_[i].id, static_cast<std::uint32_t>(i)};
  }

  // Each bucket sorted by id and then walk order, of which only the last of each id is kept.
  // Buckets mostly hold a handful of keys, for which an insertion sort is cheapest.
  const auto before = [](const Key& a, const Key& b) { return a.id != b.id ? a.id < b.id : a.item < b.item; };
  std::uint32_t kept = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    const auto first = keys_.begin() + starts_[b];
    const auto last = keys_.begin() + starts_[b + 1];
    if (last - first <= 16) {
      for (auto i = first; i != last; ++i) {
        for (auto j = i; j != first && before(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
      }
    } else {
      std::sort(first, last, before);
    }
    starts_[b] = kept;
    for (auto i = first; i != last; ++i) {
      if (i + 1 != last && (i + 1)->id == i->id) continue;
      keys_[kept++] = *i;
    }
  }
  starts_[buckets] = kept;
  keys_.resize(kept);

  if (kept != n) {
    // Some ids repeat: only the entries that won stay, so that iteration meets each id once.
    std::vector<DatFileEntry> winners;
    winners.reserve(kept);
    for (Key& k : keys_) {
      winners.push_back(items_[k.item]);
      k.item = static_cast<std::uint32_t>(winners.size() - 1);
    }
    items_ = std::move(winners);
  }
}

const DatFileEntry* DatEntryMap::find(std::uint32_t id) const {
  if (keys_.empty()) return nullptr;
  const std::size_t b = bucket_of(id);
  const auto last = keys_.begin() + starts_[b + 1];
  const auto it =
      std::lower_bound(keys_.begin() + starts_[b], last, id, [](const Key& k, std::uint32_t want) { return k.id < want; });
  return it != last && it->id == id ? &items_[it->item] : nullptr;
}

template <>
struct Wire<DatHeader> {
  static constexpr std::uint64_t min_size = kHeaderSize;
  static BinResult<DatHeader> read(Cursor& c) {
    DatHeader h;
    Fields f(c, "DatHeader");
    f("magic", h.magic) && f("block_size", h.block_size) && f("file_size", h.file_size) &&
        f("dataset", h.dataset) && f("subset", h.subset) && f("free_head", h.free_head) &&
        f("free_tail", h.free_tail) && f("free_count", h.free_count) && f("root_offset", h.root_offset) &&
        f("new_lru", h.new_lru) && f("old_lru", h.old_lru) && f("use_lru", h.use_lru) &&
        f("master_map_id", h.master_map_id) && f("engine_version", h.engine_version) &&
        f("game_version", h.game_version) && f("version_string", h.version_string) &&
        f("version_minor", h.version_minor);
    return f.finish(std::move(h));
  }
};

template <>
struct Wire<DatFileEntry> {
  static constexpr std::uint64_t min_size = 24;
  static BinResult<DatFileEntry> read(Cursor& c) {
    DatFileEntry e;
    Fields f(c, "DatFileEntry");
    f("bit_flags", e.bit_flags) && f("id", e.id) && f("offset", e.offset) && f("size", e.size) &&
        f("timestamp", e.timestamp) && f("version", e.version);
    return f.finish(std::move(e));
  }
};

DatDatabase::DatDatabase(DatDatabase&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      file_size_(other.file_size_),
      header_(other.header_),
      entries_(std::move(other.entries_)),
      recent_(std::move(other.recent_)) {}

DatDatabase& DatDatabase::operator=(DatDatabase&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    file_size_ = other.file_size_;
    header_ = other.header_;
    entries_ = std::move(other.entries_);
    recent_ = std::move(other.recent_);
  }
  return *this;
}

DatDatabase::~DatDatabase() {
  if (fd_ >= 0) ::close(fd_);
}

DatResult<DatDatabase> DatDatabase::open(const std::filesystem::path& path) {
  DatDatabase db;  // closes the file on every early return
  db.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (db.fd_ < 0) return std::unexpected(DatError::PathError{path, IoError::from_errno(errno)});

  struct stat st {};
  if (::fstat(db.fd_, &st) != 0) return std::unexpected(DatError(IoError::from_errno(errno)));
  db.file_size_ = static_cast<std::uint64_t>(st.st_size);

  if (::lseek(db.fd_, static_cast<off_t>(kHeaderOffset), SEEK_SET) < 0) {
    return std::unexpected(DatError(IoError::from_errno(errno)));
  }
  // The header is parsed from a buffer laid out like the file, so error positions are file offsets.
  std::array<std::uint8_t, kHeaderOffset + kHeaderSize> raw{};
  auto got = read_upto(db.fd_, raw.data() + kHeaderOffset, kHeaderSize);
  if (!got) return std::unexpected(DatError(std::move(got).error()));
  Cursor c(std::span<const std::uint8_t>(raw.data(), kHeaderOffset + *got));
  c.set_pos(kHeaderOffset);
  auto header = Wire<DatHeader>::read(c);
  if (!header) return std::unexpected(DatError(std::move(header).error()));
  db.header_ = *header;

  if (auto walked = db.read_directory(); !walked) return std::unexpected(std::move(walked).error());
  return db;
}

struct DatDatabase::Walk {
  // Every node offset met so far: a node met twice means branches loop back (or share a
  // subtree); either way the walk would never end or would multiply its work.
  std::unordered_set<std::uint32_t> visited;
  // One node's bytes at a time; a node is done with them before its children are read.
  std::array<std::uint8_t, kNodeSize> node{};
  // Every entry met, in walk order.
  std::vector<DatFileEntry> found;
};

DatResult<void> DatDatabase::read_directory() {
  Walk walk;
  // Room for as many entries as the file could list, capped: only address space is taken until
  // entries fill it, and the walk then never copies what it has gathered. The cap (24 MiB) stays
  // below the size from which the allocator maps every request afresh, so a process that opens
  // archives again reuses the pages of the last walk.
  const std::uint64_t could_list = file_size_ / kNodeSize * kMaxEntries;
  walk.found.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(could_list, std::uint64_t{1} << 20)));
  if (auto r = read_node(header_.root_offset, 0, walk); !r) return r;
  entries_ = DatEntryMap(std::move(walk.found));
  return {};
}

DatResult<void> DatDatabase::read_node(std::uint32_t offset, unsigned depth, Walk& walk) {
  if (offset == 0) return {};
  if (depth >= kMaxDepth) {
    return std::unexpected(corruption(
        fmt::format("directory node at 0x{:08X} lies more than {} levels below the root", offset, kMaxDepth)));
  }
  if (!walk.visited.insert(offset).second) {
    return std::unexpected(
        corruption(fmt::format("directory node at 0x{:08X} is reached a second time; the tree loops", offset)));
  }

  if (auto r = read_chain(offset, walk.node); !r) return r;
  Cursor c(walk.node);
  std::array<std::uint32_t, kBranchCount> branches{};
  for (auto& b : branches) b = *c.read<std::uint32_t>();
  const std::uint32_t entry_count = *c.read<std::uint32_t>();

  // The entries that fit in the node are taken straight from its bytes: the walk meets every
  // entry of the archive, and a full directory has hundreds of thousands. A count beyond them
  // leaves the next entry to the field reader, which reports it running past the node.
  const std::uint32_t inside = std::min(entry_count, kMaxEntries);
  for (std::uint32_t k = 0; k < inside; ++k) {
    const std::uint8_t* at = walk.node.data() + kEntriesAt + std::size_t{k} * kEntrySize;
    walk.found.push_back({load_u32(at), load_u32(at + 4), load_u32(at + 8), load_u32(at + 12), load_u32(at + 16),
                          load_u32(at + 20)});
  }
  c.set_pos(kEntriesAt + std::uint64_t{inside} * kEntrySize);
  for (std::uint32_t k = inside; k < entry_count; ++k) {
    auto entry = Wire<DatFileEntry>::read(c);
    if (!entry) return std::unexpected(DatError(std::move(entry).error()));
    walk.found.push_back(*entry);
  }

  if (branches[0] == 0) return {};
  const std::uint32_t last = std::min(entry_count, kMaxEntries);
  for (std::uint32_t j = 0; j <= last; ++j) {
    if (branches[j] == 0) continue;
    if (auto child = read_node(branches[j], depth + 1, walk); !child) return child;
  }
  return {};
}

DatResult<std::vector<std::uint8_t>> DatDatabase::read_file_data(std::uint32_t offset, std::uint32_t size) const {
  std::vector<std::uint8_t> out(size);
  if (size == 0) return out;
  if (auto r = read_chain(offset, out); !r) return std::unexpected(std::move(r).error());
  return out;
}

namespace {

// A chain stored back to back is read in one piece from its first block; a hostile record may
// claim a size of gigabytes, so the read ahead is bounded and a longer chain reads on in steps.
constexpr std::uint64_t kMaxReadAhead = 1 << 20;

// Reads up to `n` bytes at `offset`; fewer at the end of the file, or when a read fails. The failure
// is left for the exact read of the bytes that need them, so a chain fails where, and as, reading it
// block by block would.
std::uint64_t pread_upto(int fd, std::uint8_t* dst, std::uint64_t n, std::uint64_t offset) {
  std::uint64_t total = 0;
  while (total < n) {
    const ssize_t got = ::pread(fd, dst + total, n - total, static_cast<off_t>(offset + total));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<std::uint64_t>(got);
  }
  return total;
}

// Bytes the rest of a chain occupies when its blocks lie back to back: each block's link, then its
// payload. Without payload per block only the first block is ever read.
std::uint64_t back_to_back_span(std::uint64_t remaining, std::uint32_t payload) {
  const std::uint64_t blocks = payload == 0 ? 1 : (remaining + payload - 1) / payload;
  return remaining + 4 * blocks;
}

// A stretch of the file read ahead of a block chain. What the window does not hold is read where it
// lies, so the window changes how many reads a chain costs, never what it reads or how it fails.
template <class ReadUpto>
class ChainWindow {
 public:
  ChainWindow(int fd, std::uint64_t file_size, ReadUpto read_upto)
      : fd_(fd), file_size_(file_size), read_upto_(read_upto) {}

  bool holds(std::uint64_t at, std::uint64_t n) const { return at >= start_ && at + n <= start_ + size_; }

  // Replaces the window with bytes at `at`: `wanted` for the first window of a chain, and for later
  // ones at most twice what the chain took from the window before, but at least `least`. A chain
  // that hops about would otherwise pay a whole read-ahead for each block; this way the bytes read
  // stay within a few times the bytes the chain yields.
  void fill(std::uint64_t at, std::uint64_t wanted, std::uint64_t least) {
    std::uint64_t n = first_ ? wanted : std::min(wanted, std::max(least, 2 * used_));
    n = at < file_size_ ? std::min({n, kMaxReadAhead, file_size_ - at}) : 0;
    data_ = inline_.data();
    if (n > inline_.size()) {
      if (n > heap_size_) {
        heap_ = std::make_unique_for_overwrite<std::uint8_t[]>(n);
        heap_size_ = n;
      }
      data_ = heap_.get();
    }
    first_ = false;
    start_ = at;
    size_ = read_upto_(data_, n, at);
    used_ = 0;
  }

  // Copies [at, at + n) to `dst`: from the window when it holds all of it, else in one read.
  std::expected<void, IoError> copy(std::uint8_t* dst, std::uint64_t n, std::uint64_t at) {
    if (!holds(at, n)) return pread_exact(fd_, dst, n, at);
    std::memcpy(dst, data_ + (at - start_), n);
    used_ += n;
    return {};
  }

 private:
  int fd_;
  std::uint64_t file_size_;
  ReadUpto read_upto_;
  bool first_ = true;
  std::uint64_t start_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t used_ = 0;
  std::uint8_t* data_ = nullptr;
  // Directory nodes and most records fit, so the common fetch allocates nothing for its window.
  std::array<std::uint8_t, 4096> inline_;  // filled before it is read
  std::unique_ptr<std::uint8_t[]> heap_;
  std::uint64_t heap_size_ = 0;
};

// Offsets of the blocks a chain has consumed, in chain order, four bytes each.
//
// A block's link depends on the block alone, so a chain that comes back to a block repeats the
// stretch since then for ever. Hence it has met some block twice exactly when its latest block was
// met before, and the first repeat can be told from the list afterwards. After that repeat the chain
// only reads blocks it has read already, each for no more bytes than the first time, and every one
// of them had a nonzero link: no new read error and no early end can follow. So the search may wait;
// it runs when the count reaches a power of two, which keeps the blocks read around a loop below
// those read before it, and once the chain has all its bytes.
class ChainBlocks {
 public:
  void push(std::uint32_t block) {
    if (count_ < inline_.size()) {
      inline_[count_] = block;
    } else {
      if (count_ == inline_.size()) spilled_.assign(inline_.begin(), inline_.end());
      spilled_.push_back(block);
    }
    ++count_;
  }

  bool search_due() const { return std::has_single_bit(count_); }

  struct Repeat {
    std::uint32_t from;  // the block whose link leads back
    std::uint32_t to;    // the block met a second time
  };
  // The first link back in chain order, if the chain so far has one.
  std::optional<Repeat> first_repeat() const {
    const std::span<const std::uint32_t> b = blocks();
    const std::size_t last = b.size() - 1;
    // The latest block, if met before, lies on the loop; the nearest earlier visit gives its length.
    std::size_t period = 1;
    while (period <= last && b[last - period] != b[last]) ++period;
    if (period > last) return std::nullopt;
    std::size_t entry = 0;  // the loop's first block
    while (b[entry] != b[entry + period]) ++entry;
    return Repeat{b[entry + period - 1], b[entry]};
  }

 private:
  std::span<const std::uint32_t> blocks() const {
    if (count_ <= inline_.size()) return {inline_.data(), count_};
    return spilled_;
  }

  std::array<std::uint32_t, 16> inline_{};
  std::size_t count_ = 0;
  std::vector<std::uint32_t> spilled_;
};

}  // namespace

std::uint64_t DatDatabase::read_near(Recent& r, std::uint8_t* dst, std::uint64_t n, std::uint64_t at) const {
  // Read-ahead starts small and at most doubles what the last one served, so a walk that skips
  // most of what is read ahead costs a few KiB per fetch, never the whole stretch.
  constexpr std::uint64_t kLeast = 4096;
  constexpr std::uint64_t kMost = 65536;
  if (at >= r.start && n <= r.size && at - r.start <= r.size - n) {
    std::memcpy(dst, r.data.get() + (at - r.start), n);
    r.served += n;
    return n;
  }
  // Onward: at or a little past where the last read started, as when records lie back to back.
  const bool onward = at >= r.start && at - r.start <= r.size + kMost;
  const std::uint64_t ahead = onward ? std::clamp(2 * r.served, kLeast, kMost) : 0;
  if (n >= ahead || at >= file_size_) {
    r.start = at;
    r.size = 0;
    r.served = n;
    return pread_upto(fd_, dst, n, at);
  }
  if (!r.data) r.data = std::make_unique_for_overwrite<std::uint8_t[]>(kMost);
  r.start = at;
  r.size = pread_upto(fd_, r.data.get(), std::min(ahead, file_size_ - at), at);
  const std::uint64_t got = std::min(n, r.size);
  std::memcpy(dst, r.data.get(), got);
  r.served = got;
  return got;
}

DatResult<void> DatDatabase::read_chain(std::uint32_t offset, std::span<std::uint8_t> out) const {
  if (out.empty()) return {};
  // Wraps below 4 on purpose: such a block size reads the whole stream from the first block.
  const std::uint32_t payload = header_.block_size - 4u;
  const auto loop_error = [offset](const ChainBlocks::Repeat& r) {
    return std::unexpected(corruption(fmt::format(
        "block at 0x{:08X} links back to block 0x{:08X} of the chain starting at 0x{:08X}", r.from, r.to, offset)));
  };
  std::unique_ptr<Recent> recent;
  const std::thread::id me = std::this_thread::get_id();
  {
    const std::lock_guard lock(recent_->mutex);
    auto& idle = recent_->idle;
    if (!idle.empty()) {
      auto mine = std::find_if(idle.begin(), idle.end(), [&](const auto& r) { return r->reader == me; });
      if (mine == idle.end()) mine = idle.end() - 1;
      recent = std::move(*mine);
      idle.erase(mine);
    }
  }
  if (!recent) recent = std::make_unique<Recent>();
  recent->reader = me;
  const struct GiveBack {
    RecentPool& pool;
    std::unique_ptr<Recent>& recent;
    ~GiveBack() {
      const std::lock_guard lock(pool.mutex);
      pool.idle.push_back(std::move(recent));
    }
  } give_back{*recent_, recent};
  ChainWindow window(fd_, file_size_, [this, &recent](std::uint8_t* dst, std::uint64_t n, std::uint64_t at) {
    return read_near(*recent, dst, n, at);
  });
  ChainBlocks chain;
  std::uint32_t block = offset;
  std::uint64_t written = 0;
  chain.push(block);
  for (;;) {
    const std::uint64_t remaining = out.size() - written;
    if (!window.holds(block, 4)) {
      window.fill(block, back_to_back_span(remaining, payload), 4 + std::min<std::uint64_t>(payload, remaining));
    }
    std::array<std::uint8_t, 4> link{};
    if (auto r = window.copy(link.data(), link.size(), block); !r) return std::unexpected(std::move(r).error());
    const std::uint32_t next = load_u32(link.data());
    const std::uint32_t start = block + 4u;
    if (next == 0) {
      // The chain ends early: the rest is read in one piece, even past the block's end.
      if (auto r = window.copy(out.data() + written, remaining, start); !r) {
        return std::unexpected(std::move(r).error());
      }
      return {};
    }
    const std::uint64_t chunk = std::min<std::uint64_t>(payload, remaining);
    if (chunk == 0) {
      return std::unexpected(corruption(
          fmt::format("block at 0x{:08X} links to 0x{:08X}, but blocks of {} bytes carry no payload, so the chain "
                      "starting at 0x{:08X} never advances",
                      block, next, header_.block_size, offset)));
    }
    if (auto r = window.copy(out.data() + written, chunk, start); !r) return std::unexpected(std::move(r).error());
    written += chunk;
    if (written == out.size()) {
      // A link after the last needed block is ignored.
      if (auto repeat = chain.first_repeat()) return loop_error(*repeat);
      return {};
    }
    chain.push(next);
    if (chain.search_due()) {
      if (auto repeat = chain.first_repeat()) return loop_error(*repeat);
    }
    block = next;
  }
}

DatResult<std::vector<std::uint8_t>> DatDatabase::get_file(std::uint32_t id) const {
  const DatFileEntry* found = entries_.find(id);
  if (found == nullptr) return std::unexpected(DatError::NotFound{id});
  const DatFileEntry& entry = *found;
  // Every stored byte comes from a distinct place in the file, so a larger size is damage; refusing
  // it here keeps a bad entry from allocating gigabytes.
  if (entry.size > file_size_) {
    return std::unexpected(corruption(fmt::format("record {:08X} claims {} stored bytes at 0x{:08X}, more than the "
                                                  "whole {}-byte file",
                                                  id, entry.size, entry.offset, file_size_)));
  }
  auto stored = read_file_data(entry.offset, entry.size);
  if (!stored) return stored;
  if ((entry.bit_flags & 1u) == 0) return stored;
  return decompress_lrs(*stored);
}

}  // namespace marrowvale
