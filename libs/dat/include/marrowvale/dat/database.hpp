#pragma once

// One opened DAT archive: its header, its whole directory, and records fetched along their block
// chains with positional reads.

#include <array>
#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <span>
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

class DatDatabase {
 public:
  static DatResult<DatDatabase> open(const std::filesystem::path& path);

  DatDatabase(DatDatabase&& other) noexcept;
  DatDatabase& operator=(DatDatabase&& other) noexcept;
  DatDatabase(const DatDatabase&) = delete;
  DatDatabase& operator=(const DatDatabase&) = delete;
  ~DatDatabase();

  // The record's bytes, decompressed when its entry is flagged compressed.
  DatResult<std::vector<std::uint8_t>> get_file(std::uint32_t id) const;

  const DatHeader& header() const { return header_; }
  const std::unordered_map<std::uint32_t, DatFileEntry>& entries() const { return entries_; }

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

  int fd_ = -1;
  std::uint64_t file_size_ = 0;
  DatHeader header_;
  std::unordered_map<std::uint32_t, DatFileEntry> entries_;
};

}  // namespace marrowvale
