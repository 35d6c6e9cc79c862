/*
 * Checks how DatDatabase opens an archive and fetches records from it, on sound files and on
 * damaged ones. Most tests write an archive, use the returned layout to find a header field,
 * entry, branch or block link, overwrite it on disk and open the file again. Opening reads the
 * header and walks the directory into a DatEntryMap; get_file then looks up the entry and follows
 * the record's block chain. Damage to the directory therefore shows at open, and damage to a
 * record's chain or size when that record is fetched.
 */
#include "marrowvale/dat/database.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>

#include "dat/scratch.hpp"
#include "marrowvale/datwriter/archive_writer.hpp"

namespace marrowvale {
namespace {

using test::ScratchDir;

// Ids go up in steps of 3 from 0x01000000, in ascending order and without repeats. The pattern is
// seeded by the index so that records can be told apart; the default size of 0 suits tests that
// look only at the directory.
std::vector<ArchiveRecord> numbered_records(std::size_t n, std::size_t size = 0) {
  std::vector<ArchiveRecord> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({static_cast<std::uint32_t>(0x01000000 + i * 3), test::pattern(size, static_cast<std::uint32_t>(i)),
                   {}});
  }
  return out;
}

// The returned layout is the map by which tests find the places to damage. It describes the file
// as written and does not follow later patches.
ArchiveLayout write_or_die(const std::filesystem::path& path, std::span<const ArchiveRecord> records,
                           ArchiveWriterOptions options = {}) {
  auto layout = write_archive(path, records, options);
  EXPECT_TRUE(layout) << layout.error().to_string();
  return *layout;
}

// Overwrites four bytes of an archive on disk. The ASSERT leaves only this helper: after a failure
// the calling test is marked failed but carries on.
void patch(const std::filesystem::path& path, std::uint64_t offset, std::uint32_t value) {
  auto r = patch_u32(path, offset, value);
  ASSERT_TRUE(r) << r.error().to_string();
}

// A file length, the header field that no longer fits in it, and the message expected for that
// field.
struct ShortHeaderCase {
  std::size_t file_size;
  const char* field;
  const char* message;
};

// The header starts at 0x140, so with 0x143 bytes the 4-byte magic lacks its last one, and with
// 0x144 the next field, block_size, has nothing. version_string spans 0x17C to 0x18B and is read
// as a run of bytes, hence its different message.
TEST(DatDatabaseOpen, HeaderEndingShortNamesTheFirstMissingField) {
  const ShortHeaderCase cases[] = {
      {0, "magic", "failed to fill whole buffer"},
      {0x143, "magic", "failed to fill whole buffer"},
      {0x144, "block_size", "failed to fill whole buffer"},
      {0x14C, "dataset", "failed to fill whole buffer"},
      {0x16E, "use_lru", "failed to fill whole buffer"},
      {0x17C, "version_string", "not enough bytes in reader"},
      {0x18B, "version_string", "not enough bytes in reader"},
      {0x18C, "version_minor", "failed to fill whole buffer"},
      {0x18F, "version_minor", "failed to fill whole buffer"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const auto path = dir / "short.dat";
    test::write_file(path, std::vector<std::uint8_t>(c.file_size, 0));
    auto db = DatDatabase::open(path);
    ASSERT_FALSE(db);
    const auto* bin = db.error().get<DatError::BinRead>();
    ASSERT_NE(bin, nullptr) << db.error().debug();
    EXPECT_EQ(bin->error.message(), c.message);
    // A single frame: the header is the outermost structure, and reading stops at the first field
    // that does not fit.
    EXPECT_EQ(bin->error.frame_messages(),
              std::vector<std::string>{fmt::format("While parsing field '{}' in DatHeader", c.field)});
    EXPECT_TRUE(db.error().to_string().starts_with(std::string("Binary read error: ") + c.message));
  }
}

TEST(DatDatabaseOpen, MissingFileIsAPathError) {
  ScratchDir dir;
  const auto path = dir / "absent.dat";
  auto db = DatDatabase::open(path);
  ASSERT_FALSE(db);
  ASSERT_NE(db.error().get<DatError::PathError>(), nullptr);
  EXPECT_EQ(db.error().to_string(),
            fmt::format("Failed to open file at {}: No such file or directory (os error 2)", path.string()));
}

TEST(DatDatabaseOpen, HeaderFieldsAreStoredAsReadWithoutValidation) {
  ScratchDir dir;
  ArchiveWriterOptions options;
  options.block_size = 256;
  // Without this the writer would put the real file size in place of the marker 0x12345678 set
  // below.
  options.fill_file_size = false;
  DatHeader& h = options.header;
  // Nearly all fields get distinct values so that two swapped fields would show. The zeros for
  // block_size and root_offset are placeholders: the writer puts in 256 and the real root offset.
  h = {0xDEADBEEF, 0, 0x12345678, 3, 4, 5, 6, 7, 0, 9, 10, 0xFFFFFFFE, 12, 13, 14, {}, 15};
  for (std::size_t i = 0; i < h.version_string.size(); ++i) h.version_string[i] = static_cast<std::uint8_t>(0xF0 + i);
  const auto records = numbered_records(3, 10);
  const auto layout = write_or_die(dir / "a.dat", records, options);

  auto db = DatDatabase::open(dir / "a.dat");
  ASSERT_TRUE(db) << db.error().to_string();
  const DatHeader& got = db->header();
  EXPECT_EQ(got.magic, 0xDEADBEEFu);
  EXPECT_EQ(got.block_size, 256u);
  EXPECT_EQ(got.file_size, 0x12345678u);
  EXPECT_EQ(got.dataset, 3u);
  EXPECT_EQ(got.subset, 4u);
  EXPECT_EQ(got.free_head, 5u);
  EXPECT_EQ(got.free_tail, 6u);
  EXPECT_EQ(got.free_count, 7u);
  EXPECT_EQ(got.root_offset, layout.root().offset);
  EXPECT_EQ(got.new_lru, 9u);
  EXPECT_EQ(got.old_lru, 10u);
  EXPECT_EQ(got.use_lru, 0xFFFFFFFEu);
  EXPECT_EQ(got.master_map_id, 12u);
  EXPECT_EQ(got.engine_version, 13u);
  EXPECT_EQ(got.game_version, 14u);
  EXPECT_EQ(got.version_string, h.version_string);
  EXPECT_EQ(got.version_minor, 15u);
  EXPECT_EQ(db->entries().size(), 3u);
}

TEST(DatDatabaseOpen, RootZeroGivesAnEmptyDirectory) {
  ScratchDir dir;
  // Without records there is no root node, and the header's root offset stays 0.
  const auto layout = write_or_die(dir / "a.dat", {});
  EXPECT_EQ(layout.header.root_offset, 0u);
  auto db = DatDatabase::open(dir / "a.dat");
  ASSERT_TRUE(db);
  EXPECT_TRUE(db->entries().empty());
  auto f = db->get_file(0x13000000);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().to_string(), "File ID 13000000 not found in provider");
}

TEST(DatDatabaseOpen, LeafReadsNoOtherNodeEvenWithLaterBranchesSet) {
  ScratchDir dir;
  const auto path = dir / "a.dat";
  const auto layout = write_or_die(path, numbered_records(3, 5));
  ASSERT_EQ(layout.nodes.size(), 1u);
  // The node's first branch is zero, which makes it a leaf. Branch 1 now points far outside the
  // file, so opening would fail if the reader followed it.
  ASSERT_TRUE(set_branch(layout, layout.root(), 1, 0xFFFFFF00));
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db) << db.error().to_string();
  EXPECT_EQ(db->entries().size(), 3u);
}

TEST(DatDatabaseOpen, InnerNodeVisitsBranchesUpToItsEntryCountOnly) {
  ScratchDir dir;
  const auto path = dir / "a.dat";
  // 250 records need more than one node but fit in two levels, so the root's children are leaves
  // and their ids can be listed directly.
  const auto layout = write_or_die(path, numbered_records(250));
  const NodeLayout& root = layout.root();
  ASSERT_GE(root.children.size(), 4u);
  // Two entries: branches 0..2 count, branch 3 (now pointing nowhere) must never be read, and a
  // zero branch 1 is skipped.
  patch(path, layout.entry_count_offset(root), 2);
  ASSERT_TRUE(set_branch(layout, root, 1, 0));
  ASSERT_TRUE(set_branch(layout, root, 3, 0xFFFFFFF0));
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db) << db.error().to_string();

  // What should remain is the root's first two ids and the ids below branches 0 and 2.
  std::set<std::uint32_t> expected{root.ids[0], root.ids[1]};
  for (const auto& node : layout.nodes) {
    if (node.offset == root.children[0] || node.offset == root.children[2]) expected.insert(node.ids.begin(), node.ids.end());
  }
  std::set<std::uint32_t> got;
  for (const DatFileEntry& entry : db->entries()) got.insert(entry.id);
  EXPECT_EQ(got, expected);
}

// A node has room for 61 entries. A count of 62 sends the reader one entry past the end, where the
// first field, bit_flags, is missing. The huge count must end in the same error.
TEST(DatDatabaseOpen, EntryCountBeyondANodeFailsOnTheMissingEntry) {
  ScratchDir dir;
  const auto path = dir / "a.dat";
  const auto layout = write_or_die(path, numbered_records(3));
  for (std::uint32_t count : {62u, 0xFFFFFFFFu}) {
    patch(path, layout.entry_count_offset(layout.root()), count);
    auto db = DatDatabase::open(path);
    ASSERT_FALSE(db);
    const auto* bin = db.error().get<DatError::BinRead>();
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->error.message(), "failed to fill whole buffer");
    EXPECT_EQ(bin->error.frame_messages(), std::vector<std::string>{"While parsing field 'bit_flags' in DatFileEntry"});
  }
}

TEST(DatDatabaseOpen, RepeatedIdKeepsTheEntryMetLastInWalkOrder) {
  ScratchDir dir;
  const auto path = dir / "a.dat";
  const auto records = numbered_records(100, 40);
  const auto layout = write_or_die(path, records);
  const NodeLayout& root = layout.root();
  ASSERT_FALSE(root.children.empty());
  const NodeLayout& child = layout.nodes[1];  // the root's first child comes next in walk order
  ASSERT_EQ(child.offset, root.children[0]);
  // The child's first slot now claims the id of the root's first slot.
  patch(path, layout.entry_field_offset(child, 0, 4), root.ids[0]);

  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db);
  const auto& data_of = [&](std::uint32_t id) {
    for (const auto& r : records) {
      if (r.id == id) return r.data;
    }
    return std::vector<std::uint8_t>{};
  };
  // The walk takes a node's own entries before those of its children, so the child's entry comes
  // later and replaces the root's. The repeated id now leads to the child's data.
  EXPECT_EQ(*db->get_file(root.ids[0]), data_of(child.ids[0]));
  ASSERT_NE(db->entries().find(root.ids[0]), nullptr);
  EXPECT_EQ(db->entries().find(root.ids[0])->offset, layout.entry(child.ids[0])->offset);
}

// Builds the map from a long list with many repeats and compares it with a std::map that is filled
// in the same order and overwrites on each repeat.
TEST(DatEntryMap, AgreesWithAnOrderedMapAndKeepsTheLastOfEachId) {
  // Dense runs, ids differing only in high bits, 0 and the largest id, and random repeats.
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < 3000; ++i) ids.push_back(i);
  // The largest value of i is 2999, which still fits above bit 20 without losing bits, so these
  // ids differ from each other in their upper 12 bits alone.
  for (std::uint32_t i = 0; i < 3000; ++i) ids.push_back(i << 20 | 0xFFFF);
  ids.push_back(0xFFFFFFFFu);
  std::mt19937 rng(7);
  // Picks an id already in the list; about three times in four it is repeated unchanged, otherwise
  // it is scrambled by a random value.
  for (int i = 0; i < 20000; ++i) ids.push_back(ids[rng() % ids.size()] ^ (rng() % 4 == 0 ? rng() : 0u));

  std::vector<DatFileEntry> walk;
  std::map<std::uint32_t, DatFileEntry> want;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    // The offset holds the position in the list, so comparing offsets later tells which of several
    // equal ids was kept.
    walk.push_back({static_cast<std::uint32_t>(k & 1), ids[k], static_cast<std::uint32_t>(k), 0, 0, 0});
    want.insert_or_assign(walk.back().id, walk.back());
  }
  const DatEntryMap map(walk);
  ASSERT_EQ(map.size(), want.size());
  for (const auto& [id, e] : want) {
    const DatFileEntry* got = map.find(id);
    ASSERT_NE(got, nullptr) << id;
    EXPECT_EQ(got->offset, e.offset) << id;
  }
  std::map<std::uint32_t, DatFileEntry> listed;
  for (const DatFileEntry& e : map) {
    // find must return the very element that iteration visits, not a copy. With the size check
    // below it, this also shows that iteration yields each id once.
    EXPECT_EQ(map.find(e.id), &e);
    listed.insert_or_assign(e.id, e);
  }
  EXPECT_EQ(listed.size(), want.size());
  // The random ids may have hit one of these by chance, so the reference map decides whether they
  // should be found.
  for (std::uint32_t id : {3000u, 0xFFFFFFFEu, 1u << 20}) EXPECT_EQ(map.contains(id), want.contains(id)) << id;
  EXPECT_FALSE(DatEntryMap{}.contains(0));

  const std::vector<DatFileEntry> twice{{0, 5, 1, 0, 0, 0}, {0, 5, 2, 0, 0, 0}};
  const DatEntryMap one(twice);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.find(5)->offset, 2u);
  EXPECT_FALSE(one.contains(4));
  // This differs from the stored id 5 in the top bit alone, so a lookup that compared only low
  // bits would accept it.
  EXPECT_FALSE(one.contains(0x80000005u));
}

TEST(DatDatabaseGetFile, FetchesInAnyOrderGiveEveryRecordsBytes) {
  // Small records back to back, where bytes read ahead for one serve the next, with large ones
  // (read past any read-ahead) and compressed ones among them.
  std::vector<ArchiveRecord> records;
  std::mt19937 rng(11);
  for (std::uint32_t i = 0; i < 400; ++i) {
    // Five of the 400 records (0, 97, 194, 291 and 388) are of 70000 bytes or more; the others
    // stay below 900. The fixed seed repeats the same sizes on each run.
    const std::size_t size = i % 97 == 0 ? 70000 + rng() % 50000 : rng() % 900;
    records.push_back({0x40000000u + i, test::pattern(size, i), {.compress = i % 3 == 0}});
  }
  ScratchDir dir;
  write_or_die(dir / "a.dat", records, {.block_size = 256});
  auto db = DatDatabase::open(dir / "a.dat");
  ASSERT_TRUE(db) << db.error().to_string();

  std::vector<std::size_t> forward(records.size());
  for (std::size_t i = 0; i < forward.size(); ++i) forward[i] = i;
  std::vector<std::size_t> backward(forward.rbegin(), forward.rend());
  std::vector<std::size_t> strided;
  for (std::size_t i = 0; i < forward.size(); i += 7) strided.push_back(i);
  std::vector<std::size_t> shuffled = forward;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  // All orders run on the same open database, so each starts with whatever the one before left
  // buffered. The second forward pass follows the shuffled one.
  for (const auto& order : {forward, backward, strided, shuffled, forward}) {
    for (const std::size_t i : order) {
      auto got = db->get_file(records[i].id);
      ASSERT_TRUE(got) << got.error().to_string();
      ASSERT_EQ(*got, records[i].data) << i;
    }
  }
}

TEST(DatDatabaseGetFile, EmptyRecordTouchesNoFileEvenWithABadOffset) {
  ScratchDir dir;
  const auto path = dir / "a.dat";
  const std::vector<ArchiveRecord> records = {{7, {}, {}}, {8, {1, 2, 3}, {}}};
  const auto layout = write_or_die(path, records);
  // Byte 8 of an entry is its offset. It is sent far past the end of the file, where any attempt
  // to read would fail.
  patch(path, layout.entry_field_offset(layout.root(), 0, 8), 0xFFFFFFF0);
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db);
  ASSERT_NE(db->entries().find(7), nullptr);
  EXPECT_EQ(db->entries().find(7)->offset, 0xFFFFFFF0u);
  auto f = db->get_file(7);
  ASSERT_TRUE(f) << f.error().to_string();
  EXPECT_TRUE(f->empty());
}

TEST(DatDatabaseGetFile, ChainEndingEarlyIsReadContiguouslyFromItsFirstBlock) {
  ScratchDir dir;
  const auto path = dir / "a.dat";
  const std::vector<ArchiveRecord> records = {{1, test::pattern(2041, 5), {}}};
  const auto layout = write_or_die(path, records, {.block_size = 1024});
  const std::uint32_t first = layout.entry(1)->offset;
  // A zero link says that no block follows, although 1021 of the 2041 bytes are still to come.
  set_block_link(path, first, 0).value();
  const auto file = test::read_file(path);
  // The bytes that follow the first block's link: its payload, then the next block as it lies.
  const std::vector<std::uint8_t> expected(file.begin() + first + 4, file.begin() + first + 4 + 2041);

  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(*db->get_file(1), expected);
}

TEST(DatDatabaseGetFile, ChainRunningPastTheEndOfTheFileIsAnIoError) {
  ScratchDir dir;
  const auto path = dir / "a.dat";
  const std::vector<ArchiveRecord> records = {{1, test::pattern(2041, 5), {}}};
  const auto layout = write_or_die(path, records, {.block_size = 1024});
  const std::uint32_t first = layout.entry(1)->offset;
  // A link beyond the end, and one to the file's last bytes whose payload then runs out.
  for (std::uint64_t target : {layout.file_size + 4096, layout.file_size - 6}) {
    set_block_link(path, first, static_cast<std::uint32_t>(target)).value();
    auto db = DatDatabase::open(path);
    ASSERT_TRUE(db);
    auto f = db->get_file(1);
    ASSERT_FALSE(f);
    ASSERT_NE(f.error().get<DatError::Io>(), nullptr) << f.error().debug();
    EXPECT_EQ(f.error().to_string(), "IO error: failed to fill whole buffer");
    // A failed fetch must not spoil the database object for later ones.
    EXPECT_TRUE(db->get_file(1).has_value() == false);  // still usable, same answer
  }
}

TEST(DatDatabaseGetFile, CompressedFlagOnFewerThanFourBytesReturnsThemUnchanged) {
  ScratchDir dir;
  const auto path = dir / "a.dat";
  const std::vector<ArchiveRecord> records = {{1, {0xAA, 0xBB, 0xCC}, {}}};
  const auto layout = write_or_die(path, records);
  // Byte 0 of an entry is its flags. This sets the compression bit on a record that was stored
  // plain.
  patch(path, layout.entry_field_offset(layout.root(), 0, 0), 1);
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db);
  ASSERT_NE(db->entries().find(1), nullptr);
  EXPECT_EQ(db->entries().find(1)->bit_flags, 1u);
  EXPECT_EQ(*db->get_file(1), test::bytes({0xAA, 0xBB, 0xCC}));
}

TEST(DatDatabaseGetFile, BlockSizeBelowFourReadsTheWholeStreamFromTheFirstBlock) {
  ScratchDir dir;
  const auto path = dir / "a.dat";
  // Blocks large enough that every stream sits in a single block, so the contiguous read finds it.
  const auto records = numbered_records(10, 300);
  write_or_die(path, records, {.block_size = 2048});
  // A block size of 2 cannot even hold a link, so the reader ignores chaining and reads straight
  // on after the first 4 bytes. This applies to the directory as well as to the records.
  patch(path, kDatHeaderBlockSizeAt, 2);
  auto db = DatDatabase::open(path);
  ASSERT_TRUE(db) << db.error().to_string();
  for (const auto& r : records) EXPECT_EQ(*db->get_file(r.id), r.data);
}

// Chains relinked by hand, in an archive of 100-byte blocks (96 bytes of payload each, so reads of
// a power-of-two size end inside a block): a short record, one whose read-ahead is larger than a
// small fixed buffer, another short one, one longer than any single read-ahead, then the directory,
// then a kilobyte of filler so that chains can run into the file's end.
constexpr std::uint32_t kRelinkBlockSize = 100;
constexpr std::uint32_t kRelinkPayload = kRelinkBlockSize - 4;
constexpr std::uint32_t kShort = 1;
constexpr std::uint32_t kMid = 2;
constexpr std::uint32_t kOther = 3;
constexpr std::uint32_t kLong = 4;
constexpr std::uint32_t kEnd = 0;  // {kEnd, -n}: the block n bytes before the end of the file

// Names a block by its record and its place in that record's stream as first written, so that a
// chain can be listed without file offsets. For kEnd the index is a distance in bytes from the end
// of the file.
struct Block {
  std::uint32_t id;
  std::int64_t index;
};

// Consecutive blocks of one record, from the first index up to but not including the last.
std::vector<Block> run(std::uint32_t id, std::int64_t from, std::int64_t to) {
  std::vector<Block> out;
  for (std::int64_t i = from; i < to; ++i) out.push_back({id, i});
  return out;
}

// Appends the parts in order, so that a chain can be put together from runs and single blocks.
std::vector<Block> joined(std::initializer_list<std::vector<Block>> parts) {
  std::vector<Block> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What fetching the record should give: its bytes along the chain, an end-of-file error, or the
// report of a loop.
enum class Outcome { Bytes, EndOfFile, Loop };

// One relinked chain and its expected result. The last block keeps whatever link it has unless
// ends_early is set, so a chain that covers the whole record needs no end mark.
struct RelinkCase {
  const char* name;
  std::uint32_t id;          // the record fetched
  std::vector<Block> chain;  // from its first block, each linked to the next
  bool ends_early = false;   // the last block's link is zeroed
  Outcome outcome = Outcome::Bytes;
};

// Writes the large archive once and keeps its bytes in memory. Each check relinks a fresh copy,
// saves it and fetches one record, so no case sees the links of another. The cases share one path
// and must run one after the other.
class RelinkedArchive {
 public:
  explicit RelinkedArchive(const std::filesystem::path& path) : path_(path) {
    const std::vector<ArchiveRecord> records = {{kShort, test::pattern(12 * kRelinkPayload, 1), {}},
                                                {kMid, test::pattern(120 * kRelinkPayload, 2), {}},
                                                {kOther, test::pattern(12 * kRelinkPayload, 3), {}},
                                                {kLong, test::pattern(20'000 * kRelinkPayload, 4), {}}};
    layout_ = write_or_die(path, records, {.block_size = kRelinkBlockSize});
    // The filler is added to the copy in memory after writing, so neither the layout nor the
    // header's file size counts it.
    pristine_ = test::read_file(path);
    const auto filler = test::pattern(1024, 5);
    pristine_.insert(pristine_.end(), filler.begin(), filler.end());
  }

  // Turns a block name into a file offset. kEnd is measured from the end with the filler included,
  // and a positive index gives a place beyond it, as {kEnd, 4096} does.
  std::uint64_t at(Block b) const {
    if (b.id == kEnd) return pristine_.size() + b.index;
    return layout_.block_offset(layout_.entry(b.id)->offset, static_cast<std::uint64_t>(b.index));
  }

  void check(const RelinkCase& c) const {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> file = pristine_;
    // Stores a link as four little-endian bytes at the start of the block. The whole link must lie
    // inside the file, so a block at or past the very end may only stand last in a chain, with
    // ends_early off.
    const auto link = [&](Block from, std::uint32_t to) {
      for (unsigned k = 0; k < 4; ++k) file[at(from) + k] = static_cast<std::uint8_t>(to >> (8 * k));
    };
    // Each listed block gets a link to the next one; the last is a target only. A block listed
    // twice is thus linked once, as long as its second mention is the last.
    for (std::size_t i = 0; i + 1 < c.chain.size(); ++i) {
      link(c.chain[i], static_cast<std::uint32_t>(at(c.chain[i + 1])));
    }
    if (c.ends_early) link(c.chain.back(), 0);
    test::write_file(path_, file);

    auto db = DatDatabase::open(path_);
    ASSERT_TRUE(db) << db.error().to_string();
    auto got = db->get_file(c.id);
    switch (c.outcome) {
      case Outcome::Bytes:
        ASSERT_TRUE(got) << got.error().to_string();
        // Compares with EXPECT_TRUE because a mismatch under EXPECT_EQ would print both buffers,
        // which run to almost two million bytes for the long record.
        EXPECT_TRUE(*got == along(file, c)) << "the bytes differ";
        break;
      case Outcome::EndOfFile:
        ASSERT_FALSE(got);
        ASSERT_NE(got.error().get<DatError::Io>(), nullptr) << got.error().debug();
        EXPECT_EQ(got.error().to_string(), "IO error: failed to fill whole buffer");
        break;
      case Outcome::Loop:
        ASSERT_FALSE(got);
        ASSERT_NE(got.error().get<DatError::Corruption>(), nullptr) << got.error().debug();
        // The message names the block that holds the bad link, the block it leads back to and the
        // start of the chain. These are the last but one, the last and the first block listed, so
        // a loop case needs at least two.
        EXPECT_EQ(got.error().to_string(),
                  fmt::format("Corruption detected: block at 0x{:08X} links back to block 0x{:08X} of the chain "
                              "starting at 0x{:08X}",
                              at(c.chain[c.chain.size() - 2]), at(c.chain.back()), at(c.chain.front())));
        break;
    }
  }

 private:
  // The record's bytes as its chain gives them: each block's payload in turn until the record is
  // full, or, when the chain ends early, everything after the last block's link.
  std::vector<std::uint8_t> along(const std::vector<std::uint8_t>& file, const RelinkCase& c) const {
    const std::size_t size = layout_.entry(c.id)->size;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < c.chain.size() && out.size() < size; ++i) {
      const bool rest = c.ends_early && i + 1 == c.chain.size();
      // In an early ending the remaining bytes are taken in one piece, with any links lying among
      // them copied as data. Otherwise a block gives at most 96 bytes, and the record's last block
      // may give fewer.
      const std::size_t n = rest ? size - out.size() : std::min<std::size_t>(kRelinkPayload, size - out.size());
      const auto from = file.begin() + static_cast<std::ptrdiff_t>(at(c.chain[i]) + 4);
      out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(n));
    }
    // Guards the table itself: a chain listing too few blocks would otherwise produce a misleading
    // expected value.
    EXPECT_EQ(out.size(), size) << "the case's chain is too short for its record";
    return out;
  }

  std::filesystem::path path_;
  ArchiveLayout layout_;
  // The file as written plus the filler, never modified after construction.
  std::vector<std::uint8_t> pristine_;
};

TEST(DatDatabaseGetFile, ChainIsFollowedWhereverItsBlocksLie) {
  // Signed copies of the two sizes, because the table negates them to count back from the end of
  // the file.
  constexpr std::int64_t kB = kRelinkBlockSize;
  constexpr std::int64_t kP = kRelinkPayload;
  const RelinkCase cases[] = {
      {"back and forth inside the record",
       kShort,
       {{kShort, 0}, {kShort, 7}, {kShort, 3}, {kShort, 11}, {kShort, 1}, {kShort, 2}, {kShort, 4}, {kShort, 5},
        {kShort, 6}, {kShort, 8}, {kShort, 9}, {kShort, 10}}},
      {"through other records, forwards and backwards",
       kShort,
       {{kShort, 0}, {kOther, 5}, {kShort, 3}, {kMid, 100}, {kMid, 7}, {kLong, 15'000}, {kShort, 1}, {kOther, 0},
        {kMid, 119}, {kShort, 2}, {kLong, 0}, {kOther, 11}}},
      {"out of a large read-ahead and back", kMid,
       joined({run(kMid, 0, 60), {{kShort, 4}, {kOther, 2}}, run(kMid, 60, 118)})},
      {"longer than one read-ahead", kLong, run(kLong, 0, 20'000)},
      {"long, with a jump near its start", kLong, joined({run(kLong, 0, 10), {{kMid, 5}}, run(kLong, 10, 19'999)})},
      // The last 20 blocks' worth of the middle record read straight on from a block at the end.
      {"ending early exactly at the end of the file", kMid, joined({run(kMid, 0, 100), {{kEnd, -(4 + 20 * kP)}}}),
       true},
      {"through the file's last block and back", kMid,
       joined({run(kMid, 0, 100), {{kEnd, -kB}}, run(kMid, 100, 119)})},
      {"ending early one byte past the end of the file", kMid,
       joined({run(kMid, 0, 100), {{kEnd, -(4 + 20 * kP) + 1}}}), true, Outcome::EndOfFile},
      {"payload one byte past the end of the file", kMid,
       joined({run(kMid, 0, 100), {{kEnd, -kB + 1}, {kMid, 100}}}), false, Outcome::EndOfFile},
      {"link cut by the end of the file", kMid, joined({run(kMid, 0, 100), {{kEnd, -2}}}), false,
       Outcome::EndOfFile},
      {"a block past the end of the file", kShort, {{kShort, 0}, {kShort, 1}, {kEnd, 4096}}, false,
       Outcome::EndOfFile},
  };
  ScratchDir dir;
  // Building the archive takes 20,144 blocks of records, so all the cases share this one.
  const RelinkedArchive archive(dir / "a.dat");
  for (const auto& c : cases) archive.check(c);
}

// Damage that a reader without guards would loop on, recurse into, or allocate for.

TEST(DatDatabaseDamage, DirectoryCyclesAreRefused) {
  ScratchDir dir;
  const auto path = dir / "a.dat";
  const auto layout = write_or_die(path, numbered_records(200));
  const NodeLayout& root = layout.root();
  // The root's first child, which is a leaf because 200 records need just two levels.
  const NodeLayout& leaf = layout.nodes[1];
  struct Case {
    const char* name;
    const NodeLayout* node;
    std::uint32_t target;
  };
  const Case cases[] = {{"root names itself", &root, root.offset}, {"leaf points back to the root", &leaf, root.offset},
                        {"two branches share a child", &root, root.children[0]}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the same records again to undo the last case's damage. The offsets in layout still
    // fit, since the same input gives the same arrangement.
    write_or_die(path, numbered_records(200));
    // Using branch 0 turns the leaf into an inner node, so its pointer is followed. In the root,
    // branch 1 is replaced so that branch 0 still leads to a child that has been visited already.
    set_branch(layout, *c.node, c.node == &root ? 1 : 0, c.target).value();
    auto db = DatDatabase::open(path);
    ASSERT_FALSE(db);
    ASSERT_NE(db.error().get<DatError::Corruption>(), nullptr) << db.error().debug();
    EXPECT_EQ(db.error().to_string(),
              fmt::format("Corruption detected: directory node at 0x{:08X} is reached a second time; the tree loops",
                          c.target));
  }
}

TEST(DatDatabaseDamage, AbsurdlyDeepDirectoryIsRefused) {
  ScratchDir dir;
  const auto path = dir / "a.dat";
  // Three levels with about seventy leaves; chaining every leaf to the next builds a path far
  // deeper than any real directory.
  const auto layout = write_or_die(path, numbered_records(4300));
  std::vector<const NodeLayout*> leaves;
  for (const auto& n : layout.nodes) {
    if (n.children.empty()) leaves.push_back(&n);
  }
  ASSERT_GT(leaves.size(), 66u);
  // Following branch 0 from leaf to leaf goes one level deeper each time and meets a new node at
  // each step. The refusal must therefore come from the depth limit, not from the check for
  // repeated nodes.
  for (std::size_t i = 0; i + 1 < leaves.size(); ++i) set_branch(layout, *leaves[i], 0, leaves[i + 1]->offset).value();
  auto db = DatDatabase::open(path);
  ASSERT_FALSE(db);
  ASSERT_NE(db.error().get<DatError::Corruption>(), nullptr) << db.error().debug();
  EXPECT_NE(db.error().to_string().find("more than 64 levels below the root"), std::string::npos);
}

TEST(DatDatabaseDamage, LoopingBlockChainIsRefused) {
  ScratchDir dir;
  const auto path = dir / "a.dat";
  const std::vector<ArchiveRecord> records = {{1, test::pattern(5000, 1), {}}};
  const auto layout = write_or_die(path, records, {.block_size = 1024});
  const std::uint32_t first = layout.entry(1)->offset;
  const std::uint64_t second = layout.block_offset(first, 1);
  // 5000 bytes fill four blocks of 1020 and part of a fifth, so the links of the first two are
  // still needed. The three cases are first to itself, second to first and second to itself.
  for (auto [block, target] : {std::pair{std::uint64_t{first}, first}, std::pair{second, first},
                               std::pair{second, static_cast<std::uint32_t>(second)}}) {
    write_or_die(path, records, {.block_size = 1024});
    set_block_link(path, block, target).value();
    auto db = DatDatabase::open(path);
    // Opening succeeds because the directory is intact; the loop is met when the record is
    // fetched.
    ASSERT_TRUE(db);
    auto f = db->get_file(1);
    ASSERT_FALSE(f);
    ASSERT_NE(f.error().get<DatError::Corruption>(), nullptr) << f.error().debug();
    EXPECT_EQ(f.error().to_string(),
              fmt::format("Corruption detected: block at 0x{:08X} links back to block 0x{:08X} of the chain starting "
                          "at 0x{:08X}",
                          block, target, first));
  }
}

TEST(DatDatabaseDamage, BlockSizeOfFourMakesNoProgressAndIsRefused) {
  ScratchDir dir;
  const auto path = dir / "a.dat";
  const auto layout = write_or_die(path, numbered_records(5, 10), {.block_size = 1024});
  // At exactly 4 bytes a block holds its link and nothing else, so following a chain would never
  // yield data. The directory itself is stored in blocks, which is why open already fails.
  patch(path, kDatHeaderBlockSizeAt, 4);
  auto db = DatDatabase::open(path);
  ASSERT_FALSE(db);
  ASSERT_NE(db.error().get<DatError::Corruption>(), nullptr) << db.error().debug();
  EXPECT_NE(db.error().to_string().find("blocks of 4 bytes carry no payload"), std::string::npos);
}

TEST(DatDatabaseDamage, StoredSizeLargerThanTheFileIsRefusedBeforeReading) {
  ScratchDir dir;
  const auto path = dir / "a.dat";
  const std::vector<ArchiveRecord> records = {{0x0A0B0C0D, test::pattern(100, 1), {}}};
  const auto layout = write_or_die(path, records);
  for (std::uint32_t size : {0xFFFFFFF0u, static_cast<std::uint32_t>(layout.file_size + 1)}) {
    // Byte 12 of an entry is its stored size. The second value is just one byte more than the
    // whole file holds, the smallest claim that is impossible at any offset.
    patch(path, layout.entry_field_offset(layout.root(), 0, 12), size);
    auto db = DatDatabase::open(path);
    ASSERT_TRUE(db);
    auto f = db->get_file(0x0A0B0C0D);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().to_string(),
              fmt::format("Corruption detected: record 0A0B0C0D claims {} stored bytes at 0x{:08X}, more than the "
                          "whole {}-byte file",
                          size, layout.entry(0x0A0B0C0D)->offset, layout.file_size));
  }
}

TEST(DatDatabaseDamage, LoopAnywhereAlongAChainIsRefused) {
  // Each chain runs on through distinct blocks, then links back to the last block listed.
  const RelinkCase cases[] = {
      {"between two far-apart records", kShort, {{kShort, 0}, {kOther, 5}, {kMid, 3}, {kOther, 5}}},
      {"from far away to the first block", kMid, {{kMid, 0}, {kLong, 19'000}, {kMid, 0}}},
      {"block seventeen to itself", kLong, joined({run(kLong, 0, 17), {{kLong, 16}}})},
      {"block eighteen to block three", kLong, joined({run(kLong, 0, 18), {{kLong, 3}}})},
      {"when the chain counts 1024 blocks", kLong, joined({run(kLong, 0, 1023), {{kLong, 511}}})},
      {"just after 1024 blocks", kLong, joined({run(kLong, 0, 1025), {{kLong, 1000}}})},
      {"past one read-ahead, to itself", kLong, joined({run(kLong, 0, 17'477), {{kLong, 17'476}}})},
      {"from the second-to-last block to the start", kLong, joined({run(kLong, 0, 19'999), {{kLong, 4}}})},
  };
  ScratchDir dir;
  const RelinkedArchive archive(dir / "a.dat");
  // Takes a copy, because the table is const and each case needs its outcome changed from the
  // default.
  for (auto c : cases) {
    c.outcome = Outcome::Loop;
    archive.check(c);
  }
  // A link after the last needed block is never followed.
  archive.check({"last block back to the first", kLong, joined({run(kLong, 0, 20'000), {{kLong, 0}}})});
}

}  // namespace
}  // namespace marrowvale
