// A bake that changes under a running viewer: after each change the running viewer answers what a
// viewer started afresh on the same directories answers (tiles byte for byte, with the same
// ETag; the API), never the old bake or a mix; while a bake writes the directory, tiles and the
// API answer 503; archives that no longer match are 503 with the reason and a log record.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "marrowvale/common/sha256.hpp"
#include "view_server.hpp"

namespace marrowvale::view::test {
namespace {

using ::testing::HasSubstr;

// What the page asks for: tiles over the baked and unbaked landblocks at every kind of zoom, each
// landblock's placements, the bake's facts, the 3D scenes over baked and unbaked landblocks.
const std::vector<std::string> kProbes{
    "/tiles/0/0/0.png",       "/tiles/5/4/27.png",      "/tiles/9/65/446.png",    "/tiles/9/65/444.png",
    "/tiles/9/67/446.png",    "/tiles/11/261/1786.png", "/api/landblock/0x2020", "/api/landblock/0x2021",
    "/api/landblock/0x2120",  "/api/bake",              "/api/scene/0x2020.glb", "/api/scene/0x2222.glb",
};
constexpr std::size_t kSceneProbe = 10;

struct Answer {
  int status;
  std::string etag;
  std::string body;
  friend bool operator==(const Answer&, const Answer&) = default;
};

std::vector<Answer> answers(std::uint16_t port) {
  std::vector<Answer> out;
  for (const std::string& target : kProbes) {
    const HttpReply r = get(port, target);
    out.push_back({r.status, r.header("etag"), r.body});
  }
  return out;
}

// Waits up to `limit` for `ready` to hold of /api/bake's answer.
template <class Ready>
HttpReply wait_for_bake(std::uint16_t port, Ready ready, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = Clock::now() + limit;
  HttpReply r;
  while (Clock::now() < end) {
    r = get(port, "/api/bake");
    if (ready(r)) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the bake's answer never became what was awaited: " << r;
  return r;
}

class LiveBakeTest : public BakedWorld {
 protected:
  // Starts a viewer afresh on the same directories and compares every probe with the running one.
  void expect_same_as_fresh(const char* after) {
    SCOPED_TRACE(after);
    const fs::path dir = scratch_.path() / ("fresh-" + std::to_string(++fresh_));
    fs::create_directory(dir);
    ViewServer fresh;
    ASSERT_TRUE(fresh.start(view_args(), dir)) << fresh.err();
    const std::vector<Answer> running = answers(server_.port());
    const std::vector<Answer> started = answers(fresh.port());
    for (std::size_t i = 0; i < kProbes.size(); ++i) {
      EXPECT_EQ(running[i].status, started[i].status) << kProbes[i];
      EXPECT_EQ(running[i].etag, started[i].etag) << kProbes[i];
      EXPECT_TRUE(running[i].body == started[i].body) << kProbes[i] << " differs from a fresh viewer's";
    }
  }

  std::string bake_field(const HttpReply& r, const std::string& key) {
    std::smatch m;
    const std::regex field("\"" + key + "\":(\"[^\"]*\"|[0-9]+)");
    return std::regex_search(r.body, m, field) ? m[1].str() : std::string();
  }

  int fresh_ = 0;
};

TEST_F(LiveBakeTest, TheBakeFactsAreTheManifestsOwn) {
  ASSERT_TRUE(start()) << server_.err();
  const HttpReply r = get(server_.port(), "/api/bake");
  ASSERT_EQ(r.status, 200) << r;
  EXPECT_EQ(r.header("content-type"), "application/json");
  const std::string manifest = hostile::slurp(baked() / "bake-source.sha256");
  EXPECT_EQ(bake_field(r, "mode"), "\"ace-compat\"");
  EXPECT_EQ(bake_field(r, "region_did"), "\"0x13000000\"");
  EXPECT_EQ(bake_field(r, "baked"), "2");
  EXPECT_EQ(bake_field(r, "skipped"), "0");
  EXPECT_THAT(manifest, HasSubstr("bake-tool-version\t" + bake_field(r, "tool_version").substr(1, bake_field(r, "tool_version").size() - 2)));
  for (const char* archive : {"client_portal.dat", "client_cell_1.dat", "client_local_English.dat"}) {
    const std::string hash = bake_field(r, archive);
    ASSERT_EQ(hash.size(), 66u) << archive;
    EXPECT_THAT(manifest, HasSubstr(std::string(archive) + "\t" + hash.substr(1, 64)));
  }
  EXPECT_EQ(bake_field(r, "manifest_sha256"), "\"" + *sha256_file(baked() / "bake-source.sha256") + "\"");
  EXPECT_THAT(r.body, HasSubstr(R"("extent":{"x_first":32,"x_last":32,"y_first":32,"y_last":33})"));
}

TEST_F(LiveBakeTest, AfterEachChangeTheRunningViewerAnswersAsAFreshOne) {
  ASSERT_TRUE(start()) << server_.err();
  const std::vector<Answer> first = answers(server_.port());
  const auto mode_is = [](const char* mode) {
    return [mode](const HttpReply& r) { return r.status == 200 && r.body.find(std::string("\"mode\":\"") + mode) != std::string::npos; };
  };

  // Re-baked in the other mode: new placements over the other mode's ground, never the old ones.
  ASSERT_EQ(run_quietly({STRAVIK_BIN, "--dat-dir", dats().string(), "--landblocks", std::string(kBakedLandblocks), "--out",
                         baked().string(), "--mode", "strict"},
                        scratch_.path()),
            0);
  wait_for_bake(server_.port(), mode_is("strict"));
  const std::vector<Answer> strict = answers(server_.port());
  EXPECT_NE(strict[2].body, first[2].body) << "a tile over baked landblocks still shows the first bake";
  EXPECT_NE(strict[2].etag, first[2].etag);
  EXPECT_NE(strict[kSceneProbe].body, first[kSceneProbe].body) << "a scene still shows the first bake";
  EXPECT_NE(strict[kSceneProbe].etag, first[kSceneProbe].etag);
  expect_same_as_fresh("re-bake in strict mode");

  // A placement file damaged: its landblock hatched, its API answer 422.
  // The bake's facts, its ETag among them, as served before each change.
  std::string facts = get(server_.port(), "/api/bake").body;
  {
    std::ofstream(placement_file(kBaked), std::ios::binary | std::ios::app) << "{\"obj_id\":3}\n";
  }
  const auto api_status = [&](const char* target, int status) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end && get(server_.port(), target).status != status) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(get(server_.port(), target).status, status) << target;
    // The file is read afresh for each answer, so the answer can change before the bake is read
    // again: wait for that too.
    facts = wait_for_bake(server_.port(), [&](const HttpReply& r) { return r.status == 200 && r.body != facts; }).body;
  };
  api_status("/api/landblock/0x2020", 422);
  expect_same_as_fresh("a damaged placement file");

  // A placement file removed: its landblock shown as not baked.
  fs::remove(placement_file(0x2021));
  api_status("/api/landblock/0x2021", 404);
  expect_same_as_fresh("a removed placement file");

  // A bake writing the directory: 503 with Retry-After for tiles and the API, the page still served.
  hostile::RunResult baking;
  std::thread bake([&] {
    baking = hostile::run_binary(STRAVIK_BIN, {"--dat-dir", dats().string(), "--landblocks", std::string(kBakedLandblocks), "--out",
                                               baked().string(), "--throttle-ms", "1500"},
                                 scratch_.path());
  });
  const HttpReply writing = wait_for_bake(server_.port(), [](const HttpReply& r) { return r.status == 503; });
  EXPECT_EQ(writing.header("retry-after"), "1");
  EXPECT_THAT(writing.body, HasSubstr("\"state\":\"writing\""));
  EXPECT_EQ(get(server_.port(), "/tiles/9/65/446.png").status, 503);
  EXPECT_EQ(get(server_.port(), "/api/landblock/0x2020").status, 503);
  EXPECT_EQ(get(server_.port(), "/api/scene/0x2020.glb").status, 503);
  EXPECT_EQ(get(server_.port(), "/").status, 200);
  bake.join();
  ASSERT_EQ(baking.status, 0) << baking;
  wait_for_bake(server_.port(), mode_is("ace-compat"));
  expect_same_as_fresh("a finished bake in the first mode");
  // The same bake as at the start, so the same tiles and scenes; a new ETag, for the files are new.
  EXPECT_EQ(answers(server_.port())[2].body, first[2].body);
  EXPECT_TRUE(answers(server_.port())[kSceneProbe].body == first[kSceneProbe].body);
}

// What the process has read so far, in bytes: files and sockets alike.
std::uint64_t bytes_read(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("rchar:")) return std::stoull(line.substr(6));
  }
  ADD_FAILURE() << "no rchar in /proc/" << pid << "/io";
  return 0;
}

TEST_F(LiveBakeTest, ArchivesThatStopMatchingAreHashedOncePerChange) {
  ASSERT_TRUE(start()) << server_.err();
  std::uint64_t archive_bytes = 0;
  for (const auto& e : fs::directory_iterator(dats())) archive_bytes += fs::file_size(e.path());
  const fs::path local = dats() / "client_local_English.dat";
  const std::uint64_t local_size = fs::file_size(local);
  {
    std::ofstream(local, std::ios::binary | std::ios::app) << '\0';
  }
  wait_for_bake(server_.port(), [](const HttpReply& r) { return r.body.find("\"state\":\"refused\"") != std::string::npos; });
  // Refused, and asked again and again as the page does: the archives are not read again while
  // nothing changes, however many times the viewer looks at the bake meanwhile.
  const std::uint64_t refused = bytes_read(server_.pid());
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(get(server_.port(), "/api/bake").status, 503);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LT(bytes_read(server_.pid()) - refused, archive_bytes / 2) << "the archives were read again without a change";

  // Put back as it was: one change, one reading, and the bake is served again.
  fs::resize_file(local, local_size);
  wait_for_bake(server_.port(), [](const HttpReply& r) { return r.status == 200; });
  const std::uint64_t served = bytes_read(server_.pid());
  EXPECT_GE(served - refused, archive_bytes);
  EXPECT_LT(served - refused, archive_bytes * 2);
  expect_same_as_fresh("archives put back");
}

TEST_F(LiveBakeTest, APlacementFileEditedWithItsModificationTimePutBackGetsANewETag) {
  ASSERT_TRUE(start()) << server_.err();
  const std::string before = get(server_.port(), "/tiles/9/65/446.png").header("etag");
  ASSERT_FALSE(before.empty());
  // The same number of bytes, one digit of a position changed, and the old modification time.
  struct stat st{};
  ASSERT_EQ(::stat(placement_file(kBaked).c_str(), &st), 0);
  std::string text = hostile::slurp(placement_file(kBaked));
  const auto digit = text.find_first_of("123456789", text.find("\"x\":"));
  ASSERT_NE(digit, std::string::npos);
  text[digit] = text[digit] == '9' ? '8' : static_cast<char>(text[digit] + 1);
  {
    std::fstream out(placement_file(kBaked), std::ios::binary | std::ios::in | std::ios::out);
    out << text;
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, placement_file(kBaked).c_str(), times, 0), 0);
  ASSERT_EQ(fs::file_size(placement_file(kBaked)), static_cast<std::uintmax_t>(st.st_size));

  // The write and the time put back are two changes, and the viewer may see them one at a time:
  // wait for the tag a viewer started after both gives.
  const fs::path dir = scratch_.path() / "after-both";
  fs::create_directory(dir);
  ViewServer after;
  ASSERT_TRUE(after.start(view_args(), dir)) << after.err();
  const std::string want = get(after.port(), "/tiles/9/65/446.png").header("etag");
  EXPECT_NE(want, before);
  wait_for_bake(server_.port(), [&](const HttpReply& r) {
    return r.status == 200 && get(server_.port(), "/tiles/9/65/446.png").header("etag") == want;
  });
  EXPECT_EQ(get(server_.port(), "/tiles/9/65/446.png").header("etag"), want);
  expect_same_as_fresh("an edit with its modification time put back");
}

TEST_F(LiveBakeTest, ArchivesThatNoLongerMatchAre503WithTheReasonAndARecord) {
  ASSERT_TRUE(start()) << server_.err();
  {
    std::ofstream(dats() / "client_local_English.dat", std::ios::binary | std::ios::app) << '\0';
  }
  const HttpReply refused = wait_for_bake(server_.port(), [](const HttpReply& r) {
    return r.status == 503 && r.body.find("\"state\":\"refused\"") != std::string::npos;
  });
  EXPECT_EQ(refused.header("retry-after"), "1");
  EXPECT_THAT(refused.body, HasSubstr("client_local_English.dat differs"));
  const HttpReply tile = get(server_.port(), "/tiles/0/0/0.png");
  EXPECT_EQ(tile.status, 503);
  EXPECT_THAT(tile.body, HasSubstr("was not baked from the archives"));
  EXPECT_THAT(server_.err(), HasSubstr("WARN  stravik-view] tiles and the API answer 503 until this changes: --baked"));
  // What a fresh start refuses, for the same reason.
  ViewServer fresh;
  fs::create_directory(scratch_.path() / "fresh");
  EXPECT_FALSE(fresh.start(view_args(), scratch_.path() / "fresh"));
  EXPECT_THAT(fresh.err(), HasSubstr("client_local_English.dat differs"));
}

}  // namespace
}  // namespace marrowvale::view::test
