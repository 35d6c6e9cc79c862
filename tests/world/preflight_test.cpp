/*
 * Writes directories of three small archives to disk and runs check_dat_dir over them, first on
 * ones it must accept, then on ones it must refuse. The refusals are a table: each row gets a
 * clean directory of its own, changes it, and gives the whole error chain it expects, so the
 * wording is held fixed along with the verdict. Rows that break two archives also fix which one is
 * reported first. The last test puts ids straight to is_modder_allocated at the edges of its
 * range.
 */
#include "preflight.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "marrowvale/datwriter/archive_writer.hpp"
#include "support/helpers.hpp"

namespace marrowvale {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScratchDir;
using test::sha256_hex;

// Ends the messages about modding traces and modder ids, but not those about file types or failed
// system calls. It is a char array, so a row must wrap its own literal in std::string before
// adding it.
constexpr char kRefuse[] = " — bake refuses to run against custom DATs";

// Each record's four bytes start with the low byte of its id, so 0x0100FFFF holds FF 01 02 03. A
// failed ASSERT leaves only this helper, and the calling test runs on.
void write_dat(const fs::path& path, std::vector<std::uint32_t> ids) {
  std::vector<ArchiveRecord> records;
  for (std::uint32_t id : ids) records.push_back({id, {std::uint8_t(id), 1, 2, 3}});
  auto layout = write_archive(path, records);
  ASSERT_TRUE(layout) << layout.error().to_string();
}

// Three small archives holding only ids that retail archives hold.
void write_clean_dir(const fs::path& dir) {
  // Three of these ids just miss the modder range: 0x0100FFFF has 00 as its second byte,
  // 0x79FF0000 is one above the highest top byte, and 0x00FF1234 one below the lowest.
  write_dat(dir / "client_portal.dat", {0x13000000, 0x0100FFFF, 0x79FF0000, 0x00FF1234});
  write_dat(dir / "client_cell_1.dat", {0xA9B4FFFF, 0xA9B4FFFE, 0xFEFEFFFF});
  write_dat(dir / "client_local_English.dat", {0x23000001});
}

TEST(CheckDatDir, CleanDirectoryPassesWithHashesAndOpenArchives) {
  ScratchDir dir;
  write_clean_dir(dir.path());
  auto check = check_dat_dir(dir.path());
  ASSERT_TRUE(check) << check.error().report();
  EXPECT_EQ(check->hashes->portal, sha256_hex(read_file(dir.path() / "client_portal.dat")));
  EXPECT_EQ(check->hashes->cell, sha256_hex(read_file(dir.path() / "client_cell_1.dat")));
  EXPECT_EQ(check->hashes->local, sha256_hex(read_file(dir.path() / "client_local_English.dat")));
  // The result hands the archives back open, so a caller can read records without opening them
  // again.
  EXPECT_TRUE(check->portal.get_file(0x13000000));
  EXPECT_TRUE(check->cell.get_file(0xA9B4FFFE));
}

TEST(CheckDatDir, HarmlessLookalikesAndLinkedArchivesPass) {
  ScratchDir dir;
  ScratchDir elsewhere;
  write_clean_dir(elsewhere.path());
  for (const char* name : {"client_portal.dat", "client_cell_1.dat", "client_local_English.dat"}) {
    // The archives are links here, so the check has to judge, hash and open what a link points at.
    fs::create_symlink(elsewhere.path() / name, dir.path() / name);
  }
  // Left empty on purpose: the NonEmptyCustomTextures row differs from this by a single file
  // inside.
  fs::create_directory(dir.path() / "custom_textures");
  // Each name misses a marker by one detail: capital letters in `Iter-3` and `town.WBPROJ`, text
  // before `iter-`, no dot before `wbproj`, no hyphen after `iter`, and an ending after `.wbproj`.
  for (const char* name : {"Iter-3", "xiter-3", "town.WBPROJ", "wbproj", "iter", "notes.wbproj.bak"}) {
    test::write_file(dir.path() / name, "x");
  }
  auto check = check_dat_dir(dir.path());
  ASSERT_TRUE(check) << check.error().report();
  EXPECT_EQ(check->hashes->cell, sha256_hex(read_file(elsewhere.path() / "client_cell_1.dat")));
}

// One row of the table. Both functions take the directory because its path is known only at run
// time, and several messages quote it.
struct Refusal {
  const char* name;
  std::function<void(const fs::path& dir)> damage;                     // applied to a clean directory
  std::function<std::vector<std::string>(const fs::path& dir)> chain;  // the expected error chain
};

// For errors without a cause, whose chain is the message alone.
std::vector<std::string> one(std::string message) { return {std::move(message)}; }

class CheckDatDirRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(CheckDatDirRefuses, WithItsMessage) {
  ScratchDir scratch;
  // A subdirectory, so that a row can delete or replace the directory itself while the scratch
  // directory around it stays.
  const fs::path dir = scratch.path() / "dats";
  fs::create_directory(dir);
  write_clean_dir(dir);
  GetParam().damage(dir);
  auto check = check_dat_dir(dir, "--dat-dir");
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().chain(), GetParam().chain(dir));
}

const Refusal kRefusals[] = {
    {"DatDirIsAFile",
     [](const fs::path& d) {
       // The path has to be free before a plain file can take it, and the directory still holds
       // the three archives.
       fs::remove_all(d);
       test::write_file(d, "x");
     },
     [](const fs::path& d) { return one("--dat-dir `" + d.string() + "` is not a directory"); }},
    {"DatDirMissing", [](const fs::path& d) { fs::remove_all(d); },
     [](const fs::path& d) { return one("--dat-dir `" + d.string() + "` is not a directory"); }},
    {"CellMissingBeforeLocalMissing",
     [](const fs::path& d) {
       // With both gone, only the cell archive is named, which fixes the order of the two checks.
       fs::remove(d / "client_cell_1.dat");
       fs::remove(d / "client_local_English.dat");
     },
     [](const fs::path& d) {
       // The chain runs from the outermost context to the cause, here the system's own error text.
       return std::vector<std::string>{"stat client_cell_1.dat at `" + (d / "client_cell_1.dat").string() + "`",
                                       "No such file or directory (os error 2)"};
     }},
    {"DanglingLinkedArchive",
     [](const fs::path& d) {
       fs::remove(d / "client_local_English.dat");
       // The link itself exists but its target does not, so the result must read as if the archive
       // were missing.
       fs::create_symlink(d / "gone", d / "client_local_English.dat");
     },
     [](const fs::path& d) {
       return std::vector<std::string>{
           "stat client_local_English.dat at `" + (d / "client_local_English.dat").string() + "`",
           "No such file or directory (os error 2)"};
     }},
    {"PortalIsADirectory",
     [](const fs::path& d) {
       fs::remove(d / "client_portal.dat");
       fs::create_directory(d / "client_portal.dat");
     },
     [](const fs::path& d) {
       return one("--dat-dir: `" + (d / "client_portal.dat").string() +
                  "` is not a regular file (got file_type=FileType { is_file: false, is_dir: true, "
                  "is_symlink: false, .. })");
     }},
    {"PortalIsACharacterDevice",
     [](const fs::path& d) {
       fs::remove(d / "client_portal.dat");
       // Also reached through a link, yet the message expects is_symlink to be false: the type
       // reported is that of the target, which is neither a file nor a directory.
       fs::create_symlink("/dev/null", d / "client_portal.dat");
     },
     [](const fs::path& d) {
       return one("--dat-dir: `" + (d / "client_portal.dat").string() +
                  "` is not a regular file (got file_type=FileType { is_file: false, is_dir: false, "
                  "is_symlink: false, .. })");
     }},
    {"NonEmptyCustomTextures",
     [](const fs::path& d) {
       fs::create_directory(d / "custom_textures");
       test::write_file(d / "custom_textures" / "grass.png", "x");
     },
     [](const fs::path&) { return one(std::string("--dat-dir contains non-empty `custom_textures/`") + kRefuse); }},
    {"CustomTexturesIsAFile", [](const fs::path& d) { test::write_file(d / "custom_textures", ""); },
     [](const fs::path&) { return one("Not a directory (os error 20)"); }},
    {"IterationMarkerFile", [](const fs::path& d) { test::write_file(d / "iter-3", ""); },
     [](const fs::path&) { return one(std::string("--dat-dir contains modder-iteration marker `iter-3`") + kRefuse); }},
    {"IterationMarkerDirectory", [](const fs::path& d) { fs::create_directory(d / "iter-"); },
     [](const fs::path&) { return one(std::string("--dat-dir contains modder-iteration marker `iter-`") + kRefuse); }},
    {"IterationMarkerWithBadUtf8", [](const fs::path& d) { test::write_file(d / "iter-\xff\xe2\x82", ""); },
     [](const fs::path&) {
       // The name's three bad bytes become two replacement characters: FF can start no sequence
       // and gives one, and E2 82 is the cut-off start of a three-byte sequence and gives the
       // other.
       return one(std::string("--dat-dir contains modder-iteration marker `iter-\xEF\xBF\xBD\xEF\xBF\xBD`") + kRefuse);
     }},
    {"BareWbproj", [](const fs::path& d) { test::write_file(d / ".wbproj", ""); },
     [](const fs::path&) {
       // std::filesystem gives a name like `.wbproj` no extension, so a check resting on
       // extension() alone would let this one through.
       return one(std::string("--dat-dir contains WorldBuilder project file `.wbproj`") + kRefuse);
     }},
    {"TownWbproj", [](const fs::path& d) { fs::create_directory(d / "town.wbproj"); },
     [](const fs::path&) {
       return one(std::string("--dat-dir contains WorldBuilder project file `town.wbproj`") + kRefuse);
     }},
    {"PortalNotAnArchive", [](const fs::path& d) { test::write_file(d / "client_portal.dat", "tiny"); },
     [](const fs::path& d) {
       // The inner messages come from opening the same file directly, so this row fixes only how
       // check_dat_dir wraps them and need not change with the reader's wording.
       auto opened = DatDatabase::open(d / "client_portal.dat");
       std::vector<std::string> chain{"open " + (d / "client_portal.dat").string(), opened.error().to_string()};
       if (auto cause = opened.error().cause()) chain.push_back(*cause);
       return chain;
     }},
    {"SmallestModderIdInPortal",
     [](const fs::path& d) {
       // Three of the four ids are in the modder range. The one expected, 0x02FF0010, is neither
       // the first nor the last written, so reporting in the order given would fail.
       write_dat(d / "client_portal.dat", {0x13000000, 0x0AFF0002, 0x02FF0010, 0x78FFFFFF});
     },
     [](const fs::path&) {
       return one(std::string("--dat-dir contains modder-allocated record 0x02FF0010 in portal.dat") + kRefuse);
     }},
    {"PortalCheckedBeforeCell",
     [](const fs::path& d) {
       // The cell's 0x01FF0000 is the smaller id, so a search for the smallest over all archives
       // would name it. Expecting 0x78FFFFFF shows that portal is finished first.
       write_dat(d / "client_portal.dat", {0x78FFFFFF});
       write_dat(d / "client_cell_1.dat", {0x01FF0000});
     },
     [](const fs::path&) {
       return one(std::string("--dat-dir contains modder-allocated record 0x78FFFFFF in portal.dat") + kRefuse);
     }},
    {"ModderIdInLocal",
     [](const fs::path& d) {
       write_dat(d / "client_local_English.dat", {0x23000001, 0x01FF0000});
     },
     [](const fs::path&) {
       return one(std::string("--dat-dir contains modder-allocated record 0x01FF0000 in local.dat") + kRefuse);
     }},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, CheckDatDirRefuses, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// An id counts when its top byte is 0x01 to 0x78 and its second byte is 0xFF. The first list holds
// both ends of that range; in the second, each id breaks at least one of the two conditions, as
// 0x01FE0000 does by one in the second byte.
TEST(IsModderAllocated, TopByteRangeAndSecondByte) {
  for (std::uint32_t id : {0x01FF0000u, 0x78FFFFFFu, 0x0AFF0002u})
    EXPECT_TRUE(is_modder_allocated(id)) << std::hex << id;
  for (std::uint32_t id : {0x79FF0000u, 0x00FF1234u, 0x0100FFFFu, 0xFFFFFFFFu, 0x01FE0000u}) {
    EXPECT_FALSE(is_modder_allocated(id)) << std::hex << id;
  }
}

}  // namespace
}  // namespace marrowvale
