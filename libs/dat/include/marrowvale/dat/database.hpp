#pragma once

// One opened DAT archive: its header, its whole directory, and records fetched along their block
// chains with positional reads.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <span>
#include <utility>
#include <vector>

#include "marrowvale/dat/error.hpp"

namespace marrowvale {

struct DatHeader {
  std::uint32_t magic = 0;
  std::uint32_t block_size = 0;
  std::uint32_t file_size = 0;
  std::uint32_t dataset = 0;
  std::uint32_t subset = 0;
  std::uint32_t free_head = 0;
  std::uint32_t free_tail = 0;
  std::uint32_t free_count = 0;
  std::uint32_t root_offset = 0;
  std::uint32_t new_lru = 0;
  std::uint32_t old_lru = 0;
  std::uint32_t use_lru = 0;
  std::uint32_t master_map_id = 0;
  std::uint32_t engine_version = 0;
  std::uint32_t game_version = 0;
  std::array<std::uint8_t, 16> version_string{};
  std::uint32_t version_minor = 0;
};

struct DatFileEntry {
  std::uint32_t bit_flags = 0;  // bit 0: stored compressed
  std::uint32_t id = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t version = 0;
};

// Record id → directory entry. An archive lists hundreds of thousands of records, all read when it
// is opened, so the entries stay in the array the walk filled instead of a heap node apiece, and
// a compact key array sorted by id finds them. An index by the id's top bits (for the cell
// archive, its landblock) narrows each search to a few keys. Iteration order is unspecified.
class DatEntryMap {
 public:
  DatEntryMap() = default;
  // The entries in the order the directory walk met them; of several with one id, the last wins.
  explicit DatEntryMap(std::vector<DatFileEntry> walk_order);

  // The entry filed under `id`, or nullptr.
  const DatFileEntry* find(std::uint32_t id) const;
  bool contains(std::uint32_t id) const { return find(id) != nullptr; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // Each id once.
  std::vector<DatFileEntry>::const_iterator begin() const { return items_.begin(); }
  std::vector<DatFileEntry>::const_iterator end() const { return items_.end(); }

 private:
  struct Key {
    std::uint32_t id;
    std::uint32_t item;  // index into items_
  };
  std::size_t bucket_of(std::uint32_t id) const { return static_cast<std::size_t>(std::uint64_t{id} >> shift_); }

  std::vector<DatFileEntry> items_;
  // Sorted by id within each bucket; bucket b holds keys_[starts_[b]] up to keys_[starts_[b + 1]].
  // 32 bits suffice: a directory node of 1716 bytes holds at most 61 entries, and an archive is
  // addressed by 32-bit offsets.
  std::vector<Key> keys_;
  std::vector<std::uint32_t> starts_;
  int shift_ = 32;
};

class DatDatabase {
 public:
  static DatResult<DatDatabase> open(const std::filesystem::path& path);

  DatDatabase(DatDatabase&& other) noexcept;
  DatDatabase& operator=(DatDatabase&& other) noexcept;
  DatDatabase(const DatDatabase&) = delete;
  DatDatabase& operator=(const DatDatabase&) = delete;
  ~DatDatabase();

  // The record's bytes, decompressed when its entry is flagged compressed. Safe from any number of
  // threads at once.
  DatResult<std::vector<std::uint8_t>> get_file(std::uint32_t id) const;

  const DatHeader& header() const { return header_; }
  const DatEntryMap& entries() const { return entries_; }

 private:
  DatDatabase() = default;

  struct Walk;  // state of one directory walk

  DatResult<void> read_directory();
  // `depth` counts the nodes above this one.
  DatResult<void> read_node(std::uint32_t offset, unsigned depth, Walk& walk);
  // Exactly `size` bytes gathered along the block chain that starts at `offset`.
  DatResult<std::vector<std::uint8_t>> read_file_data(std::uint32_t offset, std::uint32_t size) const;
  // Fills all of `out` from the block chain that starts at `offset`.
  DatResult<void> read_chain(std::uint32_t offset, std::span<std::uint8_t> out) const;

  // Bytes last read ahead of the fetches, kept for the next ones: records stored back to back
  // are then fetched with one read for many. Reading ahead grows while fetches walk forward through
  // the file and stops when they jump about.
  struct Recent {
    std::unique_ptr<std::uint8_t[]> data;
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::uint64_t served = 0;  // bytes handed out since the last read
    std::thread::id reader;    // the thread that last read through it
  };
  // One window per fetch running at the same moment: a fetch borrows one, the one its own thread
  // used last when it is free, and puts it back. A thread walking through the file thus keeps
  // finding its own bytes ahead, and threads never wait on each other's reads, only for the moment
  // it takes to borrow.
  struct RecentPool {
    std::mutex mutex;
    std::vector<std::unique_ptr<Recent>> idle;
  };
  // Up to `n` bytes at `at`: fewer at the end of the file, or when a read fails.
  std::uint64_t read_near(Recent& r, std::uint8_t* dst, std::uint64_t n, std::uint64_t at) const;

  int fd_ = -1;
  std::uint64_t file_size_ = 0;
  DatHeader header_;
  DatEntryMap entries_;
  std::unique_ptr<RecentPool> recent_ = std::make_unique<RecentPool>();
};

}  // namespace marrowvale
