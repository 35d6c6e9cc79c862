/*
 * Checks archives from the writing side: records go through write_archive, build_archive_bytes or
 * an ArchiveWriter, and the result is compared with the returned layout, with the raw bytes and
 * with what DatDatabase reads back. The layout is the link between these views, since it gives the
 * offsets of entries, blocks and directory nodes. The last tests cover buffering during a long
 * write and the inputs the writer refuses.
 */
#include "marrowvale/datwriter/archive_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "dat/scratch.hpp"
#include "marrowvale/dat/database.hpp"

namespace marrowvale {
namespace {

using test::ScratchDir;

// One block size, written with or without compression; the values become the parameters and the
// name suffix of each round-trip test.
struct RoundTripCase {
  std::uint32_t block_size;
  bool compress;
};

class ArchiveRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ArchiveRoundTrip, ReaderReturnsEveryRecordTheWriterStored) {
  const auto [bs, compress] = GetParam();
  // Each block starts with a 4-byte link, so blocks of 8 bytes carry only 4 bytes of data.
  const std::uint32_t payload = bs - 4;
  // Sizes around every block boundary that matters, plus a spread of ordinary ones.
  std::vector<std::size_t> sizes = {0, 1, 2, 3, 4, 5, payload - 1, payload, payload + 1, 2 * payload,
                                    2 * payload + 1, 2041, 70000};
  for (std::size_t i = 0; i < 150; ++i) sizes.push_back((i * 7919) % 3000);

  std::vector<ArchiveRecord> records;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Ids rise by about 0x10000 and differ little in their low bits: 0x0100FFFF, 0x0101FFFE,
    // 0x0102FFFF. They stay unique, which the writer requires.
    const auto id = static_cast<std::uint32_t>(0x0100FFFF + i * 0x10000 - (i % 2));
    records.push_back({id, test::pattern(sizes[i], static_cast<std::uint32_t>(i)),
                       {.compress = compress, .extra_flags = i % 3 == 0 ? 0x20000u : 0u,
                        .timestamp = static_cast<std::uint32_t>(i), .version = 2}});
  }
  // Written in an order unrelated to the ids.
  std::reverse(records.begin(), records.end());

  ScratchDir dir;
  const auto path = dir / "rt.dat";
  auto layout = write_archive(path, records, {.block_size = bs});
  ASSERT_TRUE(layout) << layout.error().to_string();
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db) << db.error().to_string();

  ASSERT_EQ(db->entries().size(), records.size());
  // Compares the directory as read with the one the writer reports, before any record data is
  // fetched.
  for (const auto& e : layout->entries) {
    ASSERT_NE(db->entries().find(e.id), nullptr) << e.id;
    const DatFileEntry& got = *db->entries().find(e.id);
    EXPECT_EQ(got.bit_flags, e.bit_flags);
    EXPECT_EQ(got.offset, e.offset);
    EXPECT_EQ(got.size, e.size);
    EXPECT_EQ(got.timestamp, e.timestamp);
    EXPECT_EQ(got.version, 2u);
  }
  for (const auto& r : records) {
    auto f = db->get_file(r.id);
    ASSERT_TRUE(f) << f.error().to_string();
    EXPECT_EQ(*f, r.data) << "id " << r.id << ", " << r.data.size() << " bytes";
    // Bit 0 of the flags marks a compressed record. The extra flag 0x20000 given to every third
    // record must not disturb it.
    EXPECT_EQ(db->entries().find(r.id)->bit_flags & 1u, compress ? 1u : 0u);
  }
  EXPECT_EQ(std::filesystem::file_size(path), layout->file_size);
  EXPECT_EQ(db->header().file_size, layout->file_size);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, ArchiveRoundTrip,
                         ::testing::Values(RoundTripCase{8, false}, RoundTripCase{8, true}, RoundTripCase{16, false},
                                           RoundTripCase{16, true}, RoundTripCase{256, false},
                                           RoundTripCase{256, true}, RoundTripCase{1024, false},
                                           RoundTripCase{1024, true}, RoundTripCase{4096, false}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so a case
                           // reads as 8_raw or 1024_lrs.
                           return std::to_string(info.param.block_size) + (info.param.compress ? "_lrs" : "_raw");
                         });

// Checks the shape of the directory on both sides of the record counts where it gains a level. A
// node holds at most 61 ids, so 61 records fit in the root alone and the 62nd forces a second
// level.
TEST(ArchiveWriter, DirectoryIsABTreeOfBoundedNodes) {
  struct Case {
    std::size_t records;
    unsigned levels;
  };
  // 3843 = 61 + 62 × 61 is the most two levels hold.
  const Case cases[] = {{1, 1}, {61, 1}, {62, 2}, {200, 2}, {3843, 2}, {3844, 3}, {20000, 3}};
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    std::vector<ArchiveRecord> records;
    for (std::size_t i = 0; i < c.records; ++i) records.push_back({static_cast<std::uint32_t>(i * 5 + 1), {}, {}});
    auto layout = write_archive(dir / "t.dat", records, {.block_size = 512});
    ASSERT_TRUE(layout);

    // Children are named by file offset, so the walk needs this index. It points into
    // layout->nodes, which must stay unchanged while it is used.
    std::unordered_map<std::uint32_t, const NodeLayout*> by_offset;
    unsigned deepest = 0;
    for (const auto& n : layout->nodes) {
      by_offset[n.offset] = &n;
      // The root has depth 0, hence the one added to turn a depth into a number of levels.
      deepest = std::max(deepest, n.depth + 1);
      EXPECT_LE(n.ids.size(), 61u);
      EXPECT_GE(n.ids.size(), 1u);
      if (!n.children.empty()) {
        // The children lie between and around the ids, so an inner node with 61 ids has 62
        // children. A leaf has an empty list.
        EXPECT_EQ(n.children.size(), n.ids.size() + 1);
      }
    }
    EXPECT_EQ(deepest, c.levels);
    // An in-order walk meets every id once, ascending.
    std::vector<std::uint32_t> in_order;
    std::function<void(const NodeLayout&)> walk = [&](const NodeLayout& n) {
      // Child k holds the ids below id k. The loop runs one step past the last id to reach the
      // final child, where there is no id left to add.
      for (std::size_t k = 0; k <= n.ids.size(); ++k) {
        if (!n.children.empty()) walk(*by_offset.at(n.children[k]));
        if (k < n.ids.size()) in_order.push_back(n.ids[k]);
      }
    };
    walk(layout->root());
    std::vector<std::uint32_t> expected;
    for (const auto& r : records) expected.push_back(r.id);
    EXPECT_EQ(in_order, expected);

    auto db = DatDatabase::open(dir / "t.dat");
    ASSERT_TRUE(db);
    EXPECT_EQ(db->entries().size(), c.records);
  }
}

// Adds 3 MiB in twelve chunks and looks at the file before finish, to show that the writer streams
// its data instead of holding the whole archive in memory.
TEST(ArchiveWriter, RecordsReachTheDiskBeforeFinish) {
  ScratchDir dir;
  const auto path = dir / "s.dat";
  auto w = ArchiveWriter::create(path, {.block_size = 1024});
  ASSERT_TRUE(w);
  const auto chunk = test::pattern(256 * 1024, 3);
  for (std::uint32_t i = 0; i < 12; ++i) ASSERT_TRUE(w->add(i, chunk));
  // Only the unflushed tail (at most about a megabyte) may still be in memory.
  EXPECT_GT(std::filesystem::file_size(path) + (std::uint64_t{1} << 20) + 1024, w->bytes_written());
  EXPECT_GE(std::filesystem::file_size(path), 2u << 20);
  auto layout = w->finish();
  ASSERT_TRUE(layout);
  EXPECT_EQ(std::filesystem::file_size(path), layout->file_size);
}

TEST(ArchiveWriter, StreamsAreLaidOutInConsecutiveLinkedBlocks) {
  ScratchDir dir;
  const auto path = dir / "b.dat";
  const std::vector<ArchiveRecord> records = {{9, test::pattern(2041, 1), {}}};
  auto layout = write_archive(path, records, {.block_size = 1024});
  ASSERT_TRUE(layout);
  const auto file = test::read_file(path);
  // Assembles four bytes in little-endian order, independent of the host's byte order.
  const auto u32_at = [&](std::uint64_t at) {
    return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24);
  };
  const std::uint32_t first = layout->entry(9)->offset;
  EXPECT_EQ(first, kDatHeaderOffset + kDatHeaderSize);
  // 1020 + 1020 + 1 bytes in three blocks.
  EXPECT_EQ(u32_at(first), layout->block_offset(first, 1));
  EXPECT_EQ(u32_at(layout->block_offset(first, 1)), layout->block_offset(first, 2));
  EXPECT_EQ(u32_at(layout->block_offset(first, 2)), 0u);
  // Stream byte 2040 is the first payload byte of the third block: 1020 + 1020 bytes come before
  // it, and stream_offset has to step over the links.
  EXPECT_EQ(file[layout->stream_offset(first, 2040)], records[0].data[2040]);
  EXPECT_EQ(u32_at(kDatHeaderRootOffsetAt), layout->root().offset);
  EXPECT_EQ(u32_at(kDatHeaderBlockSizeAt), 1024u);
  EXPECT_TRUE(std::all_of(file.begin(), file.begin() + kDatHeaderOffset, [](std::uint8_t b) { return b == 0; }));
}

TEST(ArchiveWriter, BuildsArchiveBytesInMemory) {
  const std::vector<ArchiveRecord> records = {{1, {1, 2, 3}, {}}, {2, {}, {}}};
  auto bytes = build_archive_bytes(records, {.block_size = 64});
  ASSERT_TRUE(bytes);
  ASSERT_GT(bytes->size(), kDatHeaderOffset + kDatHeaderSize);
  // The block size is little-endian and 64 fits in one byte, so looking at the lowest byte is
  // enough here.
  EXPECT_EQ((*bytes)[kDatHeaderBlockSizeAt], 64);
  ScratchDir dir;
  test::write_file(dir / "m.dat", *bytes);
  auto db = DatDatabase::open(dir / "m.dat");
  ASSERT_TRUE(db);
  EXPECT_EQ(*db->get_file(1), test::bytes({1, 2, 3}));
}

TEST(ArchiveWriter, RefusesWhatCannotBeWritten) {
  ScratchDir dir;
  // A 4-byte block would be all link and no payload.
  auto tiny = ArchiveWriter::create(dir / "x.dat", {.block_size = 4});
  ASSERT_FALSE(tiny);
  EXPECT_NE(tiny.error().get<DatError::Other>(), nullptr);

  const std::vector<ArchiveRecord> twice = {{5, {1}, {}}, {5, {2}, {}}};
  auto dup = write_archive(dir / "d.dat", twice);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().to_string(), "Duplicate File ID 00000005 detected");

  auto nowhere = ArchiveWriter::create(dir / "no" / "such" / "x.dat");
  ASSERT_FALSE(nowhere);
  EXPECT_NE(nowhere.error().get<DatError::PathError>(), nullptr);

  auto w = ArchiveWriter::create(dir / "f.dat");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->finish());
  // finish ends the writer's life: afterwards both another record and a second finish are errors.
  EXPECT_FALSE(w->add(1, test::bytes({1})));
  EXPECT_FALSE(w->finish());
}

}  // namespace
}  // namespace marrowvale
