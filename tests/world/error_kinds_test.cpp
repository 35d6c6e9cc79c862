// One rule for the kind of every failure of the world and baked-directory libraries, a row of
// cases for each kind: what is not there, what breaks a format, what is the wrong sort of file,
// what is refused, and the system failing a write.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/helpers.hpp"
#include "support/world.hpp"
#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/bake/baked_world.hpp"
#include "marrowvale/baked/manifest.hpp"
#include "marrowvale/baked/writer.hpp"
#include "marrowvale/world/world.hpp"

namespace marrowvale {
namespace {

namespace fs = std::filesystem;

// A world's archives in `dats`, a baked directory beside it in `baked`, both intact.
struct Scene {
  // Must stay the first member: the two paths below are initialised from it, and members are
  // initialised in declaration order.
  test::ScratchDir scratch;
  fs::path dats = scratch.path() / "dats";
  fs::path baked = scratch.path() / "baked";
  Scene() {
    fs::create_directories(dats);
    fs::create_directories(baked);
    test::write_world(test::make_world(), dats);
    auto world = World::open(dats);
    EXPECT_TRUE(world);
    // The manifest takes its hashes from the archives just written, so the baked directory agrees
    // with them until a case changes one side.
    Manifest m;
    m.archives = *world->hashes();
    m.region_did = kDefaultRegionDid;
    EXPECT_TRUE(write_manifest(baked, m));
    auto placements = world->placements(test::kWithBuildings);
    EXPECT_TRUE(write_landblock_files(baked, test::kWithBuildings, **placements));
  }
  fs::path placement_file() const { return baked / placement_file_name(test::kWithBuildings); }
};

Result<void> open_world(const fs::path& dir) {
  auto world = World::open(dir);
  if (!world) return std::unexpected(std::move(world).error());
  return {};
}

// Reads the file to its end, since a broken line can come to light only when it is reached. A
// failed read returns its error, and an empty value marks the end and counts as success.
Result<void> read_placements(const fs::path& path) {
  auto reader = PlacementFileReader::open(path);
  if (!reader) return std::unexpected(std::move(reader).error());
  while (true) {
    auto p = reader->next();
    if (!p) return std::unexpected(std::move(p).error());
    if (!*p) return {};
  }
}

// Keeps only success or the error, so that operations with different value types fit the one
// signature the table needs.
template <class T>
Result<void> drop_value(Result<T> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

// The scene is passed by mutable reference, but the cases mostly change the files on disk beneath
// it before running the operation that should fail.
struct KindCase {
  const char* what;
  ErrorKind kind;
  std::function<Result<void>(Scene&)> run;
};

const KindCase kCases[] = {
    {"a missing archive directory", ErrorKind::NotFound, [](Scene& s) { return open_world(s.dats / "absent"); }},
    {"a missing archive", ErrorKind::NotFound,
     [](Scene& s) {
       // The directory and its other archives stay in place, so the failure comes from this one
       // file.
       fs::remove(s.dats / "client_cell_1.dat");
       return open_world(s.dats);
     }},
    {"a missing record", ErrorKind::NotFound,
     [](Scene& s) { return drop_value(World::open(s.dats)->model_reach(0x01000077)); }},
    {"a missing manifest", ErrorKind::NotFound,
     [](Scene& s) {
       fs::remove(s.baked / kManifestFileName);
       return drop_value(read_manifest(s.baked));
     }},
    {"a missing placement file", ErrorKind::NotFound,
     [](Scene& s) { return read_placements(s.baked / placement_file_name(0x0101)); }},

    {"a truncated archive", ErrorKind::Damaged,
     [](Scene& s) {
       fs::resize_file(s.dats / "client_cell_1.dat", 600);
       return open_world(s.dats);
     }},
    {"an archive that does not decode", ErrorKind::Damaged,
     [](Scene& s) {
       // The file exists and has a plausible size, but its content is filler, which separates this
       // case from the missing and the shortened archive.
       test::write_file(s.dats / "client_portal.dat", std::string(4096, 'x'));
       return open_world(s.dats);
     }},
    {"a record that does not decode", ErrorKind::Damaged,
     [](Scene& s) { return drop_value(World::open(s.dats)->placements(test::kBadTerrain)); }},
    {"a malformed manifest", ErrorKind::Damaged,
     [](Scene& s) {
       test::write_file(s.baked / kManifestFileName, "junk\n");
       return drop_value(read_manifest(s.baked));
     }},
    {"a malformed sidecar", ErrorKind::Damaged,
     [](Scene& s) {
       const fs::path sidecar = s.baked / sidecar_file_name(test::kWithBuildings);
       test::write_file(sidecar, "abc\n");
       return drop_value(read_sidecar(sidecar));
     }},
    {"a placement line that breaks the format", ErrorKind::Damaged,
     [](Scene& s) {
       // The line is valid JSON, so the failure is about the fields of a placement and not about
       // JSON syntax.
       test::write_file(s.placement_file(), "{\"obj_id\":1}\n");
       return read_placements(s.placement_file());
     }},

    {"a file where the archive directory is due", ErrorKind::InvalidArgument,
     [](Scene& s) { return open_world(s.dats / "client_cell_1.dat"); }},
    {"a directory where an archive is due", ErrorKind::InvalidArgument,
     [](Scene& s) {
       // The file has to go first, because a directory cannot be created over an existing file of
       // the same name.
       fs::remove(s.dats / "client_local_English.dat");
       fs::create_directory(s.dats / "client_local_English.dat");
       return open_world(s.dats);
     }},
    {"a file where the baked directory is due", ErrorKind::InvalidArgument,
     [](Scene& s) { return drop_value(list_baked_dir(s.placement_file())); }},
    {"a directory where a placement file is due", ErrorKind::InvalidArgument,
     [](Scene& s) {
       fs::remove(s.placement_file());
       fs::create_directory(s.placement_file());
       return read_placements(s.placement_file());
     }},

    {"a modded archive directory", ErrorKind::Refused,
     [](Scene& s) {
       // The archives themselves are untouched; the extra subdirectory alone must make the open
       // fail.
       fs::create_directory(s.dats / "iter-7");
       return open_world(s.dats);
     }},
    {"a directory of another bake", ErrorKind::Refused,
     [](Scene& s) {
       auto manifest = read_manifest(s.baked);
       // Only the copy in memory changes. The directory on disk stays intact, and the refusal
       // comes from comparing it with a manifest that has a different cell hash.
       manifest->archives.cell = std::string(64, '0');
       return drop_value(open_baked_world(s.baked, *manifest, s.dats));
     }},
    {"a held lock", ErrorKind::Refused,
     [](Scene& s) {
       // The first lock is kept in a named variable so that it is still held while the second
       // attempt runs.
       auto held = OutDirLock::take(s.baked);
       EXPECT_TRUE(held);
       return drop_value(OutDirLock::take(s.baked));
     }},

    {"the system failing a write", ErrorKind::Io,
     [](Scene& s) {
       // On Linux every write to /dev/full fails with a "no space left" error. The link occupies
       // the temporary name next to the manifest, so writing through that name reaches the device
       // while the real manifest stays readable for the call below.
       fs::create_symlink("/dev/full", s.baked / (std::string(kManifestFileName) + ".tmp"));
       return write_manifest(s.baked, *read_manifest(s.baked));
     }},
};

TEST(ErrorKinds, EachFailureHasTheKindItsRowGives) {
  for (const KindCase& c : kCases) {
    // A new scene for each row, because the rows delete, truncate or replace files and would
    // otherwise affect the ones after them.
    Scene scene;
    const Result<void> r = c.run(scene);
    // A row that unexpectedly succeeds ends the whole test, since there is no error to inspect. A
    // wrong kind is only recorded, and the remaining rows still run.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), c.kind) << c.what << ": " << r.error().joined();
  }
}

// A reader's error names the file it was reading.
TEST(ErrorKinds, AReadersErrorNamesItsFile) {
  Scene scene;
  test::write_file(scene.baked / kManifestFileName, "junk\n");
  auto manifest = read_manifest(scene.baked);
  ASSERT_FALSE(manifest);
  // Looks for the full path anywhere in the joined text, so the wording around it may change
  // freely.
  EXPECT_NE(manifest.error().joined().find((scene.baked / kManifestFileName).string()), std::string::npos);
  fs::resize_file(scene.dats / "client_cell_1.dat", 600);
  auto world = World::open(scene.dats);
  ASSERT_FALSE(world);
  EXPECT_NE(world.error().joined().find((scene.dats / "client_cell_1.dat").string()), std::string::npos);
}

}  // namespace
}  // namespace marrowvale
