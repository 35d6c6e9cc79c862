#pragma once

// Writes DAT archives in the container format the reader opens: a zeroed prefix, the 80-byte
// header at 0x140, records stored in block chains as they are added, and the B-tree directory
// written at the end. Records stream straight to disk; only the directory (24 bytes per record)
// stays in memory, so archives up to the 4 GiB limit of 32-bit offsets can be built.
//
//   auto w = ArchiveWriter::create(path, {.block_size = 1024});
//   w->add(0x13000000, region_bytes);
//   w->add(0x0101FFFF, terrain_bytes, {.compress = true});
//   auto layout = w->finish();
//
// The layout that `finish` returns says where every node and record went, so a test can damage an
// archive on purpose with the patch helpers at the bottom.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "marrowvale/dat/database.hpp"
#include "marrowvale/dat/error.hpp"

namespace marrowvale {

// Container constants, shared with tests that patch archives by hand.
inline constexpr std::uint32_t kDatHeaderOffset = 0x140;
inline constexpr std::uint32_t kDatHeaderSize = 80;
inline constexpr std::uint32_t kDatNodeSize = 1716;
inline constexpr std::uint32_t kDatNodeBranches = 62;
inline constexpr std::uint32_t kDatNodeMaxEntries = 61;
inline constexpr std::uint32_t kDatNodeEntryCountPos = 248;  // stream position inside a node
inline constexpr std::uint32_t kDatNodeEntriesPos = 252;
inline constexpr std::uint32_t kDatEntrySize = 24;
// Offsets of the header fields that finish() computes.
inline constexpr std::uint32_t kDatHeaderBlockSizeAt = 0x144;
inline constexpr std::uint32_t kDatHeaderFileSizeAt = 0x148;
inline constexpr std::uint32_t kDatHeaderRootOffsetAt = 0x160;

// LRS compression: the D prefix (u32) and a token stream that decompress_lrs turns back into `raw`.
std::vector<std::uint8_t> compress_lrs(std::span<const std::uint8_t> raw);

struct ArchiveWriterOptions {
  // Size of one block including its 4-byte link; at least 5.
  std::uint32_t block_size = 1024;
  // Written as given, except `block_size` and `root_offset`, which finish() fills in, and
  // `file_size`, which it fills in when `fill_file_size` is set.
  DatHeader header{};
  bool fill_file_size = true;
};

struct AddOptions {
  bool compress = false;          // store LRS-compressed and set bit 0 of bit_flags
  std::uint32_t extra_flags = 0;  // other bit_flags bits, stored as given (bit 0 follows `compress`)
  std::uint32_t timestamp = 0;
  std::uint32_t version = 0;
};

// One directory node as written.
struct NodeLayout {
  std::uint32_t offset = 0;  // first block of the node's 1716-byte stream
  unsigned depth = 0;        // 0 for the root
  std::vector<std::uint32_t> ids;       // entry ids in slot order
  std::vector<std::uint32_t> children;  // child node offsets, branches 0..ids.size(); empty for a leaf
};

// Where everything went. Every stream (record or node) is written into consecutive blocks, so
// block i of a stream starting at `first` lies at first + i × block_size.
struct ArchiveLayout {
  std::filesystem::path path;
  DatHeader header;                  // as written
  std::uint64_t file_size = 0;       // bytes actually written
  std::vector<DatFileEntry> entries;  // sorted by id
  std::vector<NodeLayout> nodes;     // root first, then depth-first pre-order (the reader's walk order)

  const DatFileEntry* entry(std::uint32_t id) const;
  const NodeLayout& root() const { return nodes.front(); }
  // File offset of block `index` of the stream whose first block is at `first`.
  std::uint64_t block_offset(std::uint32_t first, std::uint64_t index) const;
  // File offset of byte `pos` of the stream whose first block is at `first`.
  std::uint64_t stream_offset(std::uint32_t first, std::uint64_t pos) const;
  // File offset of branch j, of the entry count, and of byte `field_at` of entry slot k of a node.
  std::uint64_t branch_offset(const NodeLayout& node, unsigned j) const;
  std::uint64_t entry_count_offset(const NodeLayout& node) const;
  std::uint64_t entry_field_offset(const NodeLayout& node, unsigned k, unsigned field_at) const;
};

class ArchiveWriter {
 public:
  // Creates or truncates the file at `path`. Fails with PathError, or Other for a block size below 5.
  static DatResult<ArchiveWriter> create(const std::filesystem::path& path, ArchiveWriterOptions options = {});

  ArchiveWriter(ArchiveWriter&& other) noexcept;
  ArchiveWriter& operator=(ArchiveWriter&& other) noexcept;
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;
  ~ArchiveWriter();  // closes the file; an unfinished archive is left as written so far

  // Writes the record's block chain now and remembers its directory entry. An empty record gets
  // no blocks and offset 0. Fails with Io, or Other when the archive would pass 4 GiB.
  DatResult<DatFileEntry> add(std::uint32_t id, std::span<const std::uint8_t> data, AddOptions options = {});

  // Writes the directory tree and the header and closes the file. A repeated id fails with
  // DuplicateId. Without records the root offset is 0 and no node is written.
  DatResult<ArchiveLayout> finish();

  std::size_t record_count() const { return entries_.size(); }
  std::uint64_t bytes_written() const { return end_; }

 private:
  ArchiveWriter() = default;
  DatResult<std::uint32_t> write_stream(std::span<const std::uint8_t> data);
  DatResult<void> flush();
  DatResult<void> write_tree(ArchiveLayout& layout);

  int fd_ = -1;
  std::filesystem::path path_;
  ArchiveWriterOptions options_;
  std::uint64_t end_ = 0;  // file size once the buffer is flushed
  std::vector<std::uint8_t> buffer_;
  std::vector<DatFileEntry> entries_;
  bool finished_ = false;
};

// One record for the one-call helpers.
struct ArchiveRecord {
  std::uint32_t id = 0;
  std::vector<std::uint8_t> data;
  AddOptions options{};
};

// Writes a whole archive to `path` in one call.
DatResult<ArchiveLayout> write_archive(const std::filesystem::path& path, std::span<const ArchiveRecord> records,
                                       ArchiveWriterOptions options = {});
// Builds the archive in a temporary file and returns its bytes.
DatResult<std::vector<std::uint8_t>> build_archive_bytes(std::span<const ArchiveRecord> records,
                                                         ArchiveWriterOptions options = {});

// Damage on purpose. Each patch opens, writes and closes the file.
DatResult<void> patch_u32(const std::filesystem::path& path, std::uint64_t offset, std::uint32_t value);
DatResult<void> patch_bytes(const std::filesystem::path& path, std::uint64_t offset, std::span<const std::uint8_t> bytes);
DatResult<void> truncate_file(const std::filesystem::path& path, std::uint64_t size);
// Points branch j of `node` at `target` (any offset, 0 clears it).
DatResult<void> set_branch(const ArchiveLayout& layout, const NodeLayout& node, unsigned j, std::uint32_t target);
// Sets the `next_block` link of the block at `block` (a file offset, e.g. from block_offset()).
DatResult<void> set_block_link(const std::filesystem::path& path, std::uint64_t block, std::uint32_t target);

}  // namespace marrowvale
