/*
 * Writes an archive front to back: zeros in place of the header, the records as chains of linked
 * blocks, a B-tree over their ids, and last the real header over the zeros. The order of calls is
 * create(), add() for each record, then finish() once. Records and tree nodes share
 * write_stream(), which appends to a memory buffer and advances `end_`, so `end_` is the next
 * block's file offset even while bytes are unflushed. finish() returns an ArchiveLayout that turns
 * blocks, nodes and fields into file offsets, which the patch functions use to alter a finished
 * file.
 */
#include "marrowvale/datwriter/archive_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace marrowvale {

namespace {

// Buffered bytes that trigger a flush, 1 MiB. write_stream() tests it after each block, so the
// buffer may pass it by less than one block.
constexpr std::size_t kFlushAt = std::size_t{1} << 20;
constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 32;  // every offset is a u32

// Shifts rather than a memcpy keep the output little-endian on any host: 0x01020304 is stored as
// 04 03 02 01.
void put_u32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
  at[2] = static_cast<std::uint8_t>(v >> 16);
  at[3] = static_cast<std::uint8_t>(v >> 24);
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  put_u32(out.data() + at, v);
}

// write() may accept fewer bytes than asked, so the loop moves on by what was taken until nothing
// is left. A signal that interrupts the call before any byte is written only causes a retry.
std::expected<void, IoError> write_all(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return {};
}

// Like write_all(), but at an explicit offset that has to move along with the data. It neither
// uses nor changes the descriptor's own position, which lets finish() go back to the header.
std::expected<void, IoError> pwrite_all(int fd, const std::uint8_t* data, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    data += put;
    n -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return {};
}

std::array<std::uint8_t, kDatHeaderSize> encode_header(const DatHeader& h) {
  std::array<std::uint8_t, kDatHeaderSize> out{};
  std::uint8_t* p = out.data();
  // The order of this list is the order on disk: fifteen u32 fields, then the version string as
  // raw bytes, then the minor version.
  for (std::uint32_t v : {h.magic, h.block_size, h.file_size, h.dataset, h.subset, h.free_head, h.free_tail,
                          h.free_count, h.root_offset, h.new_lru, h.old_lru, h.use_lru, h.master_map_id,
                          h.engine_version, h.game_version}) {
    put_u32(p, v);
    p += 4;
  }
  std::memcpy(p, h.version_string.data(), h.version_string.size());
  p += h.version_string.size();
  put_u32(p, h.version_minor);
  return out;
}

// How many ids a subtree of `height` levels holds at most.
std::uint64_t subtree_capacity(unsigned height) {
  // A full node adds its own ids to one full subtree per branch. With 61 ids and 62 branches, one
  // level holds 61 and two levels hold 61 + 62 * 61 = 3843.
  std::uint64_t cap = kDatNodeMaxEntries;
  for (unsigned h = 1; h < height; ++h) cap = kDatNodeMaxEntries + std::uint64_t{kDatNodeBranches} * cap;
  return cap;
}

}  // namespace

// Greedy matching over the 4095-byte window with a short hash chain of two-byte prefixes: plain,
// fast, and good enough for test fixtures and generated worlds.
std::vector<std::uint8_t> compress_lrs(std::span<const std::uint8_t> raw) {
  // The limits follow from the two-byte copy token: 12 bits of distance reach 4095, and 4 bits of
  // length, stored less 2, cover 2 to 17.
  constexpr std::size_t kWindow = 4095;
  constexpr std::size_t kMaxLen = 17;
  constexpr std::size_t kMinLen = 2;
  constexpr unsigned kChainDepth = 16;

  std::vector<std::uint8_t> out;
  // Worst case without any match: the length word, one byte per literal and one flag byte for each
  // started group of eight.
  out.reserve(4 + raw.size() + raw.size() / 8 + 1);
  // The raw length leads the output, so an empty input still gives four bytes.
  append_u32(out, static_cast<std::uint32_t>(raw.size()));
  if (raw.empty()) return out;

  // Tables sized to the input, so the many small records of an archive stay cheap to compress.
  unsigned bits = 8;
  while (bits < 16 && (std::size_t{1} << bits) < raw.size()) ++bits;
  // `head` holds the latest position for each hash, -1 for none. 1000 input bytes give 10 bits, so
  // 1024 slots.
  std::vector<std::int64_t> head(std::size_t{1} << bits, -1);
  // A ring indexed by position, each slot naming the previous position with the same hash. Its
  // 4096 slots exceed the window by one, so the slot of a candidate still within reach has not
  // been overwritten. Shorter inputs get one slot per byte.
  std::vector<std::int64_t> prev(std::min(raw.size(), kWindow + 1), -1);
  // Reads raw[i + 1], so callers must make sure that a second byte exists. Different pairs can
  // share a hash, which is why the search below compares from the first byte.
  const auto key = [&](std::size_t i) {
    const std::uint32_t pair = (static_cast<std::uint32_t>(raw[i]) << 8) | raw[i + 1];
    return (pair * 2654435761u) >> (32 - bits);
  };
  const auto insert = [&](std::size_t i) {
    if (i + 1 >= raw.size()) return;
    const std::uint32_t k = key(i);
    prev[i % prev.size()] = head[k];
    head[k] = static_cast<std::int64_t>(i);
  };

  std::size_t flag_at = 0;
  unsigned bit = 0;
  std::size_t i = 0;
  while (i < raw.size()) {
    if (bit == 0) {
      // Kept as an index, since `out` may reallocate while the up to eight items under this flag
      // byte are appended.
      flag_at = out.size();
      out.push_back(0);
      bit = 0x80;
    }
    std::size_t best_len = 0;
    std::size_t best_dist = 0;
    if (i + kMinLen <= raw.size()) {
      const std::size_t limit = std::min(kMaxLen, raw.size() - i);
      std::int64_t cand = head[key(i)];
      for (unsigned depth = 0; cand >= 0 && depth < kChainDepth; ++depth) {
        const auto c = static_cast<std::size_t>(cand);
        // Candidates run from the newest to the oldest, so once one lies outside the window the
        // rest do too.
        if (i - c > kWindow) break;
        // The match may run past i into the bytes being encoded, which turns runs into overlapping
        // copies: "aaaaaa" becomes the literal 'a' and a copy of length 5 at distance 1.
        std::size_t len = 0;
        while (len < limit && raw[c + len] == raw[i + len]) ++len;
        // Strictly longer only, so among equal lengths the nearest candidate wins.
        if (len > best_len) {
          best_len = len;
          best_dist = i - c;
          if (len == limit) break;
        }
        cand = prev[c % prev.size()];
      }
    }
    if (best_len >= kMinLen) {
      // A set flag bit marks a copy, a clear one a literal, with the first item in the highest
      // bit. Distance 300 (0x12C) and length 5 give the bytes 0x2C 0x13.
      out[flag_at] |= static_cast<std::uint8_t>(bit);
      out.push_back(static_cast<std::uint8_t>(best_dist & 0xFF));
      out.push_back(static_cast<std::uint8_t>(((best_dist >> 8) << 4) | (best_len - 2)));
      // Every position the copy covers enters the table, so later matches can start inside it.
      for (std::size_t k = 0; k < best_len; ++k) insert(i + k);
      i += best_len;
    } else {
      out.push_back(raw[i]);
      insert(i);
      ++i;
    }
    // After the eighth item the bit shifts out to 0, and the next round opens a new flag byte.
    bit >>= 1;
  }
  return out;
}

// Binary search, which relies on `entries` being sorted by id as finish() leaves them. Returns
// null for an absent id; the pointer is good only while `entries` stays unchanged.
const DatFileEntry* ArchiveLayout::entry(std::uint32_t id) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), id,
                             [](const DatFileEntry& e, std::uint32_t v) { return e.id < v; });
  return it != entries.end() && it->id == id ? &*it : nullptr;
}

// Multiplying is enough because write_stream() lays the blocks of one stream side by side. In a
// file whose links have been patched this still gives the original place.
std::uint64_t ArchiveLayout::block_offset(std::uint32_t first, std::uint64_t index) const {
  return first + index * header.block_size;
}

std::uint64_t ArchiveLayout::stream_offset(std::uint32_t first, std::uint64_t pos) const {
  // Each block spends its first 4 bytes on the link, so a position in the stream has to skip one
  // link per block. With 1024-byte blocks, position 1020 is the first payload byte of block 1, at
  // first + 1028.
  const std::uint64_t payload = header.block_size - 4u;
  return block_offset(first, pos / payload) + 4 + pos % payload;
}

std::uint64_t ArchiveLayout::branch_offset(const NodeLayout& node, unsigned j) const {
  return stream_offset(node.offset, 4u * j);
}

std::uint64_t ArchiveLayout::entry_count_offset(const NodeLayout& node) const {
  return stream_offset(node.offset, kDatNodeEntryCountPos);
}

std::uint64_t ArchiveLayout::entry_field_offset(const NodeLayout& node, unsigned k, unsigned field_at) const {
  // Goes through stream_offset() because a node may span several blocks. `field_at` is the byte
  // position of the field within its entry.
  return stream_offset(node.offset, kDatNodeEntriesPos + std::uint64_t{kDatEntrySize} * k + field_at);
}

DatResult<ArchiveWriter> ArchiveWriter::create(const std::filesystem::path& path, ArchiveWriterOptions options) {
  // Four bytes go to the link and write_stream() divides by the remainder, so at least one payload
  // byte is required. The check comes before open(), so a refused size does not truncate an
  // existing file.
  if (options.block_size < 5) {
    return std::unexpected(
        DatError::Other{fmt::format("block size {} leaves no room for payload after the link", options.block_size)});
  }
  ArchiveWriter w;
  w.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (w.fd_ < 0) return std::unexpected(DatError::PathError{path, IoError::from_errno(errno)});
  w.path_ = path;
  w.options_ = options;
  w.buffer_.reserve(kFlushAt + options.block_size);
  // The prefix and the header stay zero until finish() knows the root.
  w.buffer_.resize(kDatHeaderOffset + kDatHeaderSize);
  // Counts the buffered bytes as well. Because the header area comes first, no block starts at
  // offset 0, which leaves 0 free to mean "no next block".
  w.end_ = w.buffer_.size();
  return w;
}

// The source is left with fd_ = -1, so its destructor neither flushes nor closes, and add() or
// finish() on it return an error.
ArchiveWriter::ArchiveWriter(ArchiveWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      options_(other.options_),
      end_(other.end_),
      buffer_(std::move(other.buffer_)),
      entries_(std::move(other.entries_)),
      finished_(other.finished_) {}

ArchiveWriter& ArchiveWriter::operator=(ArchiveWriter&& other) noexcept {
  // The file held so far is flushed and closed before its descriptor is replaced. The self check
  // keeps an object from closing its own file.
  if (this != &other) {
    if (fd_ >= 0) {
      (void)flush();
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    options_ = other.options_;
    end_ = other.end_;
    buffer_ = std::move(other.buffer_);
    entries_ = std::move(other.entries_);
    finished_ = other.finished_;
  }
  return *this;
}

// Covers writers that never reached the close in finish(). Errors have nowhere to go here and are
// dropped, and without finish() the file has neither a tree nor a filled header.
ArchiveWriter::~ArchiveWriter() {
  if (fd_ >= 0) {
    (void)flush();
    ::close(fd_);
  }
}

// Leaves end_ alone, since that already counts the buffered bytes.
DatResult<void> ArchiveWriter::flush() {
  if (buffer_.empty()) return {};
  if (auto r = write_all(fd_, buffer_.data(), buffer_.size()); !r) return std::unexpected(DatError(r.error()));
  buffer_.clear();
  return {};
}

DatResult<std::uint32_t> ArchiveWriter::write_stream(std::span<const std::uint8_t> data) {
  const std::uint32_t bs = options_.block_size;
  const std::uint64_t payload = bs - 4u;
  // Rounds up. With 1024-byte blocks, 2000 bytes need (2000 + 1019) / 1020 = 2 blocks: the first
  // holds 1020 bytes, the second 980 and 40 bytes of padding.
  const std::uint64_t blocks = (data.size() + payload - 1) / payload;
  // Checked for the whole stream before anything is appended, which also keeps the u32 casts of
  // block offsets below free of loss.
  if (end_ + blocks * bs > kMaxFileSize) {
    return std::unexpected(DatError::Other{
        fmt::format("a {}-byte stream at 0x{:X} would carry the archive past 4 GiB", data.size(), end_)});
  }
  const auto first = static_cast<std::uint32_t>(end_);
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const std::uint64_t from = i * payload;
    const std::uint64_t chunk = std::min<std::uint64_t>(payload, data.size() - from);
    const bool last = i + 1 == blocks;
    // The link is the file offset of the next block, which starts right behind this one; 0 ends
    // the chain.
    append_u32(buffer_, last ? 0u : static_cast<std::uint32_t>(end_ + bs));
    buffer_.insert(buffer_.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                   data.begin() + static_cast<std::ptrdiff_t>(from + chunk));
    buffer_.resize(buffer_.size() + (payload - chunk));  // zero padding of the last block
    end_ += bs;
    if (buffer_.size() >= kFlushAt) {
      if (auto r = flush(); !r) return std::unexpected(std::move(r).error());
    }
  }
  return first;
}

DatResult<DatFileEntry> ArchiveWriter::add(std::uint32_t id, std::span<const std::uint8_t> data,
                                           AddOptions options) {
  if (finished_ || fd_ < 0) return std::unexpected(DatError::Other{"the archive is already finished"});
  DatFileEntry e;
  e.id = id;
  // Bit 0 tells whether the record is compressed. It follows `compress` alone, so a bit 0 in
  // extra_flags has no effect.
  e.bit_flags = (options.extra_flags & ~1u) | (options.compress ? 1u : 0u);
  e.timestamp = options.timestamp;
  e.version = options.version;
  // Declared outside the branch because `stored` may point into it until write_stream() has copied
  // the bytes.
  std::vector<std::uint8_t> packed;
  std::span<const std::uint8_t> stored = data;
  if (options.compress) {
    packed = compress_lrs(data);
    stored = packed;
  }
  if (stored.size() > 0xFFFFFFFFu) return std::unexpected(DatError::Other{"record larger than 4 GiB"});
  // The size as stored: for a compressed record the packed size including its 4-byte length word,
  // in either case without links and padding.
  e.size = static_cast<std::uint32_t>(stored.size());
  // An empty record takes no block and gets only an entry. A compressed one is not empty here,
  // because of its length word.
  if (!stored.empty()) {
    auto first = write_stream(stored);
    if (!first) return std::unexpected(std::move(first).error());
    e.offset = *first;
  }
  // Reached only after the data was accepted, so a failed add() leaves no entry. Repeated ids are
  // not noticed until finish().
  entries_.push_back(e);
  return e;
}

DatResult<ArchiveLayout> ArchiveWriter::finish() {
  if (finished_ || fd_ < 0) return std::unexpected(DatError::Other{"the archive is already finished"});
  // Set before any step that can fail, so finish() runs at most once and cannot append a second
  // tree.
  finished_ = true;
  // The tree and ArchiveLayout::entry() both need ascending ids, and sorting puts equal ids next
  // to each other for the check below.
  std::sort(entries_.begin(), entries_.end(),
            [](const DatFileEntry& a, const DatFileEntry& b) { return a.id < b.id; });
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (entries_[i].id == entries_[i - 1].id) return std::unexpected(DatError::DuplicateId{entries_[i].id});
  }

  ArchiveLayout layout;
  layout.path = path_;
  if (auto r = write_tree(layout); !r) return std::unexpected(std::move(r).error());
  // Must come before the header is written. In a small archive the zeroed header area is still in
  // the buffer, and flushing it later would wipe the real header.
  if (auto r = flush(); !r) return std::unexpected(std::move(r).error());

  // The caller's header is the base. Block size and root offset are always replaced, the file size
  // only on request, and the other fields go out as given.
  DatHeader h = options_.header;
  h.block_size = options_.block_size;
  h.root_offset = layout.nodes.empty() ? 0 : layout.nodes.front().offset;
  if (options_.fill_file_size) h.file_size = static_cast<std::uint32_t>(end_);
  const auto raw = encode_header(h);
  if (auto r = pwrite_all(fd_, raw.data(), raw.size(), kDatHeaderOffset); !r) {
    return std::unexpected(DatError(r.error()));
  }
  // Given up before close(), so the destructor does not close the descriptor again even if close()
  // reports an error.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(DatError(IoError::from_errno(errno)));

  layout.header = h;
  layout.file_size = end_;
  layout.entries = std::move(entries_);
  entries_.clear();
  return layout;
}

// A B-tree over the sorted entries: a node holds at most 61 ids, an inner node with k ids has
// k + 1 children, and the ids of child j lie between ids j − 1 and j of its parent. Children are
// written before their parent, so the root is the last stream of the file.
DatResult<void> ArchiveWriter::write_tree(ArchiveLayout& layout) {
  if (entries_.empty()) return {};
  struct Built {
    std::uint32_t offset;
    std::size_t index;  // into `nodes`
  };
  std::vector<NodeLayout> nodes;               // in write order
  std::vector<std::vector<std::size_t>> kids;  // child indices per node
  std::vector<std::uint8_t> bytes(kDatNodeSize);

  // Builds the subtree for entries [lo, hi) and returns its offset and its index in `nodes`. An
  // index is used because `nodes` grows, and may move, as siblings are added.
  auto build = [&](auto& self, std::size_t lo, std::size_t hi, unsigned depth) -> DatResult<Built> {
    const std::uint64_t n = hi - lo;
    NodeLayout node;
    node.depth = depth;
    std::vector<std::size_t> child_index;
    std::vector<std::size_t> slots;  // entry indices in slot order
    if (n <= kDatNodeMaxEntries) {
      for (std::size_t i = lo; i < hi; ++i) slots.push_back(i);
    } else {
      unsigned height = 2;
      while (subtree_capacity(height) < n) ++height;
      const std::uint64_t below = subtree_capacity(height - 1);
      // The fewest children that can hold n ids: c children and c - 1 separators hold c * (below +
      // 1) - 1. For n = 200 and below = 61 that is 262 / 62 = 4.
      const std::uint64_t c = std::max<std::uint64_t>(2, (n + 1 + below) / (below + 1));
      const std::uint64_t spread = n - (c - 1);
      std::size_t at = lo;
      for (std::uint64_t j = 0; j < c; ++j) {
        // Shares the ids evenly, the first children taking one more. For n = 200 and c = 4, spread
        // is 197, so the children get 50, 49, 49 and 49, and 3 ids stay here.
        const std::size_t take = spread / c + (j < spread % c ? 1 : 0);
        auto child = self(self, at, at + take, depth + 1);
        if (!child) return std::unexpected(std::move(child).error());
        node.children.push_back(child->offset);
        child_index.push_back(child->index);
        at += take;
        // The entry between two children becomes a separator in this node and is skipped by both
        // of them.
        if (j + 1 < c) slots.push_back(at++);
      }
    }
    // `bytes` is shared by the whole recursion, so it may be filled only now that the children
    // have been written. Clearing it also leaves unused branches and entries at zero.
    std::fill(bytes.begin(), bytes.end(), 0);
    for (std::size_t j = 0; j < node.children.size(); ++j) put_u32(bytes.data() + 4 * j, node.children[j]);
    put_u32(bytes.data() + kDatNodeEntryCountPos, static_cast<std::uint32_t>(slots.size()));
    for (std::size_t k = 0; k < slots.size(); ++k) {
      const DatFileEntry& e = entries_[slots[k]];
      std::uint8_t* p = bytes.data() + kDatNodeEntriesPos + kDatEntrySize * k;
      for (std::uint32_t v : {e.bit_flags, e.id, e.offset, e.size, e.timestamp, e.version}) {
        put_u32(p, v);
        p += 4;
      }
      node.ids.push_back(e.id);
    }
    auto offset = write_stream(bytes);
    if (!offset) return std::unexpected(std::move(offset).error());
    node.offset = *offset;
    nodes.push_back(std::move(node));
    kids.push_back(std::move(child_index));
    return Built{*offset, nodes.size() - 1};
  };
  auto root = build(build, 0, entries_.size(), 0);
  if (!root) return std::unexpected(std::move(root).error());

  // Reported in the order the reader walks them.
  std::vector<std::size_t> stack{root->index};
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    // Pushed right to left so that they pop left to right, each parent ahead of its children. This
    // puts the root first, where finish() looks for it.
    for (auto it = kids[i].rbegin(); it != kids[i].rend(); ++it) stack.push_back(*it);
    layout.nodes.push_back(std::move(nodes[i]));
  }
  return {};
}

// Stops at the first error and leaves whatever was written at `path`; removing it is up to the
// caller.
DatResult<ArchiveLayout> write_archive(const std::filesystem::path& path, std::span<const ArchiveRecord> records,
                                       ArchiveWriterOptions options) {
  auto w = ArchiveWriter::create(path, options);
  if (!w) return std::unexpected(std::move(w).error());
  for (const auto& r : records) {
    if (auto added = w->add(r.id, r.data, r.options); !added) return std::unexpected(std::move(added).error());
  }
  return w->finish();
}

DatResult<std::vector<std::uint8_t>> build_archive_bytes(std::span<const ArchiveRecord> records,
                                                         ArchiveWriterOptions options) {
  std::string templ = (std::filesystem::temp_directory_path() / "mv-archive-XXXXXX").string();
  // mkstemp() creates the file and so reserves the name. The descriptor is not needed, because
  // write_archive() opens the path again and truncates it.
  const int fd = ::mkstemp(templ.data());
  if (fd < 0) return std::unexpected(DatError::PathError{templ, IoError::from_errno(errno)});
  ::close(fd);
  const std::filesystem::path path = templ;
  // Deletes the temporary file on every return from here on. The error_code overload keeps the
  // destructor from throwing when removal fails.
  struct Remove {
    std::filesystem::path p;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove(p, ec);
    }
  } remove{path};

  auto layout = write_archive(path, records, options);
  if (!layout) return std::unexpected(std::move(layout).error());
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(DatError::PathError{path, IoError::from_errno(errno)});
  std::vector<std::uint8_t> out(layout->file_size);
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t r = ::read(in, out.data() + got, out.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // Taken before close(), which may change errno. A read of 0 bytes means that the file is
      // shorter than the layout says.
      const IoError e = r < 0 ? IoError::from_errno(errno) : IoError::eof();
      ::close(in);
      return std::unexpected(DatError(e));
    }
    got += static_cast<std::size_t>(r);
  }
  ::close(in);
  return out;
}

DatResult<void> patch_bytes(const std::filesystem::path& path, std::uint64_t offset,
                            std::span<const std::uint8_t> bytes) {
  // Opened without O_CREAT or O_TRUNC: the file must exist, and bytes outside the patched range
  // keep their values. Patching past the end makes the file longer.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(DatError::PathError{path, IoError::from_errno(errno)});
  auto r = pwrite_all(fd, bytes.data(), bytes.size(), offset);
  ::close(fd);
  if (!r) return std::unexpected(DatError(r.error()));
  return {};
}

DatResult<void> patch_u32(const std::filesystem::path& path, std::uint64_t offset, std::uint32_t value) {
  std::array<std::uint8_t, 4> raw{};
  put_u32(raw.data(), value);
  return patch_bytes(path, offset, raw);
}

DatResult<void> truncate_file(const std::filesystem::path& path, std::uint64_t size) {
  // A size beyond the current end extends the file with zeros instead.
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) {
    return std::unexpected(DatError::PathError{path, IoError::from_errno(errno)});
  }
  return {};
}

// Changes the file only, so `node.children` in the layout keeps the old offset. The target is
// written unchecked, which allows deliberately broken trees.
DatResult<void> set_branch(const ArchiveLayout& layout, const NodeLayout& node, unsigned j, std::uint32_t target) {
  return patch_u32(layout.path, layout.branch_offset(node, j), target);
}

// `block` is the file offset of a block, and the link is its first four bytes.
DatResult<void> set_block_link(const std::filesystem::path& path, std::uint64_t block, std::uint32_t target) {
  return patch_u32(path, block, target);
}

}  // namespace marrowvale
