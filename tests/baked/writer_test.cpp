/*
 * Tests the writer that puts a landblock's placement lines in one file, its SHA-256 in a sidecar
 * beside it, and a run's facts in a manifest. The cases use scratch directories, so files left
 * over from an earlier run are planted by hand before the call under test. Write failures are real
 * ones from the system: a symlink to /dev/full, a missing directory, file permissions or a tiny
 * tmpfs. The rule behind most sidecar cases is that a sidecar may stand only beside bytes it
 * describes, so a failed write must leave none, old or new. SidecarLedger may tell the writer
 * which sidecars could already exist, and the tests cover calls with and without one.
 */
#include "marrowvale/baked/writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fixed6.hpp"
#include "marrowvale/common/sha256.hpp"
#include "marrowvale/common/version.hpp"
#include "support/helpers.hpp"

namespace marrowvale {
namespace {

using test::read_file;
using test::ScratchDir;
using test::sha256_hex;

// The digest of zero bytes, spelled out so that the empty-file test does not lean on the hashing
// helper it would otherwise be compared with.
constexpr char kEmptySha[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Each placement differs from its neighbours, so a lost, repeated or reordered line changes the
// file. For i = 10 the id is 0x0200000A, the next two floats are about 3.7 and 190.9, and the last
// three integers are 1, 1 and 2.
std::vector<SceneryPlacement> many_placements(std::size_t n) {
  std::vector<SceneryPlacement> out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto f = static_cast<float>(i);
    out.push_back({0x02000000u + static_cast<std::uint32_t>(i), f * 0.37f, 192.0f - f * 0.11f, -f, 0.5f, 0.0f, 0.0f,
                   -0.25f, 1.0f + f / 1000.0f, static_cast<std::uint32_t>(i % 9), static_cast<std::uint32_t>(i / 9 % 9),
                   static_cast<std::uint32_t>(i % 4)});
  }
  return out;
}

TEST(PlacementFileName, FourUpperCaseDigits) {
  EXPECT_EQ(placement_file_name(0x00FF), "0x00FF.scenery.jsonl");
  EXPECT_EQ(placement_file_name(0xA9B4), "0xA9B4.scenery.jsonl");
}

// No placements is a success, not an error: both files are still created, and the sidecar holds
// the hash of nothing.
TEST(WriteLandblockFiles, EmptyListGivesEmptyFileAndItsHash) {
  ScratchDir dir;
  auto path = write_landblock_files(dir.path(), 0x00FF, {});
  ASSERT_TRUE(path) << path.error().report();
  EXPECT_EQ(*path, dir.path() / "0x00FF.scenery.jsonl");
  EXPECT_EQ(read_file(*path), "");
  EXPECT_EQ(read_file(dir.path() / "0x00FF.scenery.jsonl.sha256"), std::string(kEmptySha) + "\n");
}

TEST(WriteLandblockFiles, LinesSpanManyBuffersAndSidecarMatchesBytes) {
  ScratchDir dir;
  const auto placements = many_placements(500);  // ~ 90 KiB, many buffer flushes
  auto path = write_landblock_files(dir.path(), 0xA9B4, placements);
  ASSERT_TRUE(path) << path.error().report();

  std::string expected;
  char line[kMaxPlacementLineBytes];
  // One buffer serves every line; the formatter's result bounds the append, so no terminator is
  // needed and nothing from a longer earlier line leaks in.
  for (const auto& p : placements) expected.append(line, format_placement_line(line, p));
  const std::string written = read_file(*path);
  // Guards the test itself: if lines became so short that 500 of them fit in 32768 bytes, the
  // comparison below would no longer cover many flushes.
  ASSERT_GT(written.size(), 8192u * 4);
  EXPECT_EQ(written, expected);
  const std::string sidecar = read_file(dir.path() / "0xA9B4.scenery.jsonl.sha256");
  // 64 hex digits and a newline.
  EXPECT_EQ(sidecar.size(), 65u);
  EXPECT_EQ(sidecar, sha256_hex(written) + "\n");
}

TEST(WriteLandblockFiles, RewriteTruncatesOlderLongerFile) {
  ScratchDir dir;
  ASSERT_TRUE(write_landblock_files(dir.path(), 0x0101, many_placements(50)));
  ASSERT_TRUE(write_landblock_files(dir.path(), 0x0101, many_placements(2)));
  const std::string written = read_file(dir.path() / "0x0101.scenery.jsonl");
  // Each placement ends in one newline, so without truncation the tail of the 50-line file would
  // push the count above 2.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2);
  EXPECT_EQ(read_file(dir.path() / "0x0101.scenery.jsonl.sha256"), sha256_hex(written) + "\n");
}

TEST(WriteLandblockFiles, MissingDirectoryFailsToCreate) {
  ScratchDir dir;
  const auto out = dir.path() / "absent";
  auto r = write_landblock_files(out, 0x0001, {});
  ASSERT_FALSE(r);
  // The chain runs from the outermost context to the system's own error, and comparing it whole
  // also proves that no extra layer was added.
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"create " + (out / "0x0001.scenery.jsonl").string(),
                                                         "No such file or directory (os error 2)"}));
}

TEST(WriteLandblockFiles, FileThatCannotBeReadBackIsWrittenAndFailsAtItsHash) {
  if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  ScratchDir dir;
  const auto path = dir.path() / "0x0001.scenery.jsonl";
  test::write_file(path, "old");
  // Write permission without read lets the writer open and rewrite the file, yet makes the later
  // open for hashing fail with error 13.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write);
  auto r = write_landblock_files(dir.path(), 0x0001, many_placements(3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"sha256 " + path.string(), "open for hash " + path.string(),
                                                         "Permission denied (os error 13)"}));
  EXPECT_GT(std::filesystem::file_size(path), 3u);  // rewritten, though not vouched for
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "0x0001.scenery.jsonl.sha256"));
}

TEST(WriteLandblockFiles, WriteErrorLeavesNoSidecar) {
  ScratchDir dir;
  // A placement file that refuses every byte: the failure surfaces at the first flush.
  std::filesystem::create_symlink("/dev/full", dir.path() / "0x0001.scenery.jsonl");
  auto r = write_landblock_files(dir.path(), 0x0001, many_placements(3));
  ASSERT_FALSE(r);
  // A failed write carries no path or context, unlike the create and hash failures above, whose
  // chains name the file.
  EXPECT_EQ(r.error().chain(), std::vector<std::string>{"No space left on device (os error 28)"});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "0x0001.scenery.jsonl.sha256"));
}

TEST(WriteLandblockFiles, WriteErrorRemovesTheSidecarOfAnEarlierRun) {
  ScratchDir dir;
  ASSERT_TRUE(write_landblock_files(dir.path(), 0x0003, many_placements(2)));
  // The name must be free first, because create_symlink fails on one that exists.
  std::filesystem::remove(dir.path() / "0x0003.scenery.jsonl");
  std::filesystem::create_symlink("/dev/full", dir.path() / "0x0003.scenery.jsonl");
  auto r = write_landblock_files(dir.path(), 0x0003, many_placements(3));
  ASSERT_FALSE(r);
  // The old sidecar would describe bytes that are no longer on disk.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "0x0003.scenery.jsonl.sha256"));
}

TEST(SidecarLedger, ListsTheSidecarsAlreadyInTheDirectory) {
  ScratchDir dir;
  // Only the first two names count: matching ignores letter case but wants exactly four hex digits
  // and the full sidecar suffix. The others are a placement file without a sidecar, five digits,
  // non-hex digits and the manifest.
  for (const char* name : {"0x0003.scenery.jsonl.sha256", "0xa9b4.SCENERY.jsonl.sha256", "0x0005.scenery.jsonl",
                           "0x00006.scenery.jsonl.sha256", "0xZZ07.scenery.jsonl.sha256", "bake-source.sha256"}) {
    // The temporary stream closes at the end of the statement, so every file exists before the
    // scan. Its content is no digest, which shows that the scan goes by name.
    std::ofstream(dir.path() / name) << "x";
  }
  SidecarLedger ledger = SidecarLedger::scan(dir.path());
  for (const auto& [lb, possible] : {std::pair{0x0003, true}, {0xA9B4, true}, {0x0005, false}, {0x0006, false},
                                    {0x0007, false}, {0x0000, false}, {0xFFFF, false}}) {
    EXPECT_EQ(ledger.may_exist(static_cast<std::uint16_t>(lb)), possible) << std::hex << lb;
  }
  // What the run writes counts as well: a landblock listed twice replaces its own sidecar.
  ASSERT_TRUE(write_landblock_files(dir.path(), 0x0005, many_placements(1), ledger));
  EXPECT_TRUE(ledger.may_exist(0x0005));

  // A directory that cannot be scanned yields a ledger that answers yes for both ends of the id
  // range. A wrong yes costs a needless check, while a wrong no could let a stale sidecar survive.
  const SidecarLedger unreadable = SidecarLedger::scan(dir.path() / "absent");
  EXPECT_TRUE(unreadable.may_exist(0x0000));
  EXPECT_TRUE(unreadable.may_exist(0xFFFF));
}

// A sidecar is first written unnamed and then linked under its name; a name that something holds
// already (here one the ledger did not know of) is replaced by the temporary name's rename instead.
TEST(WriteLandblockFiles, ASidecarReplacesWhatHoldsItsNameAndLeavesNoTemporary) {
  ScratchDir dir;
  // Scanned before the stale file is planted; the other order would let the ledger know of it and
  // miss the case.
  SidecarLedger ledger = SidecarLedger::scan(dir.path());
  std::ofstream(dir.path() / "0x0009.scenery.jsonl.sha256") << "stale\n";
  auto path = write_landblock_files(dir.path(), 0x0009, many_placements(3), ledger);
  ASSERT_TRUE(path) << path.error().report();
  EXPECT_EQ(read_file(dir.path() / "0x0009.scenery.jsonl.sha256"), sha256_hex(read_file(*path)) + "\n");
  // Two entries, the placement file and its sidecar; a leftover temporary would make three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(WriteLandblockFiles, WriteErrorRemovesASidecarTheLedgerKnows) {
  ScratchDir dir;
  ASSERT_TRUE(write_landblock_files(dir.path(), 0x0004, many_placements(2)));
  // Scanned after the first write, so this ledger lists the sidecar that the failing write must
  // remove.
  SidecarLedger ledger = SidecarLedger::scan(dir.path());
  std::filesystem::remove(dir.path() / "0x0004.scenery.jsonl");
  std::filesystem::create_symlink("/dev/full", dir.path() / "0x0004.scenery.jsonl");
  ASSERT_FALSE(write_landblock_files(dir.path(), 0x0004, many_placements(3), ledger));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "0x0004.scenery.jsonl.sha256"));
}

// A file system with room for the placement file but not for its sidecar. Mounting needs root; the
// test is skipped where that is not allowed.
class FullFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    // tmpfs hands out whole pages, so with 4 KiB pages a single placement line takes all of the
    // space and even a 65-byte sidecar finds none.
    const std::string cmd = "mount -t tmpfs -o size=4k tmpfs '" + dir_.path().string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    mounted_ = true;
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped, so the flag keeps it from unmounting what was never
    // mounted. It also runs before dir_ is destroyed, so the mount is gone by then.
    if (mounted_ && std::system(("umount '" + dir_.path().string() + "'").c_str()) != 0) {
      ADD_FAILURE() << "could not unmount " << dir_.path();
    }
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  ScratchDir dir_;
  bool mounted_ = false;
};

TEST_F(FullFileSystem, SidecarWriteErrorIsReportedBareAndLeavesNoSidecar) {
  auto r = write_landblock_files(path(), 0x0002, many_placements(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), std::vector<std::string>{"No space left on device (os error 28)"});
  // The placement file was complete before the sidecar failed, so it stays.
  EXPECT_TRUE(std::filesystem::exists(path() / "0x0002.scenery.jsonl"));
  EXPECT_FALSE(std::filesystem::exists(path() / "0x0002.scenery.jsonl.sha256"));
}

Manifest sample_facts() {
  Manifest m;
  // Three different letters, so that archives written in the wrong order show up.
  m.archives = {std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c')};
  m.region_did = 0x00AB0000;
  m.baked = 3;
  m.skipped = 2;
  return m;
}

Manifest manifest_of_version(std::string version) {
  Manifest m = sample_facts();
  m.tool_version = std::move(version);
  return m;
}

TEST(FormatManifest, SevenTabSeparatedLines) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  EXPECT_EQ(format_manifest(sample_facts()),
            "client_portal.dat\t" + a + "\n" +             //
                "client_cell_1.dat\t" + b + "\n" +         //
                "client_local_English.dat\t" + c + "\n" +  //
                "bake-tool-version\tmarrowvale-stravik/" MARROWVALE_VERSION_STRING " + stravik-cli/" MARROWVALE_VERSION_STRING "\n"
                "region-did\t0x00AB0000\n"
                "bake-mode\tace-compat\n"
                "landblocks\t3 baked, 2 skipped\n");
  auto strict = sample_facts();
  strict.mode = BakeMode::Strict;
  // The newlines on both sides pin the whole line, not just a substring of it.
  EXPECT_NE(format_manifest(strict).find("\nbake-mode\tstrict\n"), std::string::npos);
}

TEST(WriteManifest, ReplacesOldManifestAndLeavesNoTemporary) {
  ScratchDir dir;
  test::write_file(dir.path() / "bake-source.sha256", "an older, much longer manifest from another run\n");
  ASSERT_TRUE(write_manifest(dir.path(), manifest_of_version("new")));
  EXPECT_EQ(read_file(dir.path() / "bake-source.sha256"), format_manifest(manifest_of_version("new")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteManifest, FailedWriteKeepsOldManifestIntact) {
  ScratchDir dir;
  test::write_file(dir.path() / "bake-source.sha256", "old\n");
  // Occupies the temporary name, so the new manifest's bytes fail before anything can replace the
  // old file.
  std::filesystem::create_symlink("/dev/full", dir.path() / "bake-source.sha256.tmp");
  auto r = write_manifest(dir.path(), manifest_of_version("new"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"write " + (dir.path() / "bake-source.sha256").string(),
                                                         "No space left on device (os error 28)"}));
  EXPECT_EQ(read_file(dir.path() / "bake-source.sha256"), "old\n");
  // symlink_status looks at the link itself, not its target, so even a dangling link left under
  // the temporary name would be caught.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / "bake-source.sha256.tmp")));
}

TEST(WriteManifest, MissingDirectoryNamesTheManifest) {
  ScratchDir dir;
  auto r = write_manifest(dir.path() / "absent", sample_facts());
  ASSERT_FALSE(r);
  // The message names the final manifest, not the temporary that could not be created, and the
  // kind still reflects the system error beneath it.
  EXPECT_EQ(r.error().message(), "write " + (dir.path() / "absent" / "bake-source.sha256").string());
  EXPECT_EQ(r.error().chain().back(), "No such file or directory (os error 2)");
  EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
}

TEST(Sha256File, HashesBytesOnDiskAndReportsOpenFailure) {
  ScratchDir dir;
  std::string big(200000, '\0');  // spans several 64 KiB reads
  // The pattern repeats every 251 bytes, which does not divide 65536: the first read starts with
  // byte 0, the second with 22. A block hashed twice or out of order therefore changes the digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  test::write_file(dir.path() / "big", big);
  auto hash = sha256_file(dir.path() / "big");
  ASSERT_TRUE(hash) << hash.error().report();
  EXPECT_EQ(*hash, sha256_hex(big));

  // From the start of an open file, wherever its position stands.
  const int fd = ::open((dir.path() / "big").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Hashing from the current position would miss the first 1000 bytes.
  ASSERT_EQ(::lseek(fd, 1000, SEEK_SET), 1000);
  auto from_fd = sha256_fd(fd);
  ::close(fd);
  // Checked only after the close, since a failed ASSERT returns at once and would leave the
  // descriptor open.
  ASSERT_TRUE(from_fd) << from_fd.error().report();
  EXPECT_EQ(*from_fd, sha256_hex(big));

  auto missing = sha256_file(dir.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), (std::vector<std::string>{"open for hash " + (dir.path() / "nope").string(),
                                                               "No such file or directory (os error 2)"}));
}

}  // namespace
}  // namespace marrowvale
