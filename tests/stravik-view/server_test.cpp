// The real stravik-view over a real bake, talked to through plain sockets: what each route
// answers, what hostile requests get, what it refuses at start-up, and that idle clients neither
// starve others nor stay connected for ever.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "view_server.hpp"

namespace marrowvale::view::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<std::string> file_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void replace_line(const fs::path& path, std::size_t index, const std::string& text) {
  std::vector<std::string> lines = file_lines(path);
  lines.at(index) = text;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& l : lines) out << l << '\n';
}

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

class ServerTest : public BakedWorld {};

class StopSignal : public BakedWorld, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignal, ReportsWhereItServesAndEndsWithStatusZero) {
  ASSERT_TRUE(start()) << server_.err();
  EXPECT_TRUE(std::regex_match(server_.serving_line(),
                               std::regex(R"(stravik-view: serving http://127\.0\.0\.1:[1-9][0-9]*/ \(2 landblocks\))")))
      << server_.serving_line();
  EXPECT_EQ(get(server_.port(), "/").status, 200);
  // A connection kept open does not hold the exit back beyond its time limit.
  Connection idle(server_.port());
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ(server_.stop(GetParam()), 0) << server_.err();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

struct Exchange {
  const char* name;
  std::string raw;  // the bytes sent
  int status;
  const char* content_type = nullptr;
};

std::vector<Exchange> exchanges() {
  return {
      {"Page", request("GET", "/"), 200, "text/html; charset=utf-8"},
      {"Script", request("GET", "/view.js"), 200, "text/javascript; charset=utf-8"},
      {"Style", request("GET", "/view.css"), 200, "text/css; charset=utf-8"},
      {"Leaflet", request("GET", "/leaflet/leaflet.js"), 200, "text/javascript; charset=utf-8"},
      {"LeafletImage", request("GET", "/leaflet/images/layers.png"), 200, "image/png"},
      {"Tile", request("GET", "/tiles/0/0/0.png"), 200, "image/png"},
      {"TileOutsideTheGrid", request("GET", "/tiles/2/4/0.png"), 404},
      {"ZoomTooDeep", request("GET", "/tiles/13/0/0.png"), 404},
      {"LeadingZero", request("GET", "/tiles/1/01/0.png"), 404},
      {"Landblock", request("GET", "/api/landblock/0x2020"), 200, "application/json"},
      {"DotDot", request("GET", "/../../../../etc/passwd"), 404},
      {"DotDotInLeaflet", request("GET", "/leaflet/../../../../etc/passwd"), 404},
      {"EncodedDotDot", request("GET", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd"), 404},
      {"EncodedSlashes", request("GET", "/leaflet/..%2f..%2f..%2fetc%2fpasswd"), 404},
      {"AbsolutePath", request("GET", "/etc/passwd"), 404},
      {"AbsoluteForm", request("GET", "http://127.0.0.1/etc/passwd"), 404},
      {"LeafletDirectoryPath", request("GET", "/usr/share/javascript/leaflet/leaflet.js"), 404},
      {"EncodedNul", request("GET", "/view.js%00.png"), 404},
      {"RawNul", request("GET", std::string("/view.js\0/../../etc/passwd", 26)), 400},
      {"LongPath", request("GET", "/" + std::string(9000, 'a')), 414},
      {"Post", request("POST", "/"), 405},
      {"Delete", request("DELETE", "/tiles/0/0/0.png"), 405},
  };
}

TEST_F(ServerTest, AnswersEachRouteAndRefusesEverythingElse) {
  ASSERT_TRUE(start()) << server_.err();
  for (const Exchange& e : exchanges()) {
    SCOPED_TRACE(e.name);
    const HttpReply r = round_trip(server_.port(), e.raw);
    EXPECT_EQ(r.status, e.status) << r;
    if (e.content_type != nullptr) {
      EXPECT_EQ(r.header("content-type"), e.content_type);
    }
  }
  // Leaflet is Debian's own file, served as it is.
  EXPECT_EQ(get(server_.port(), "/leaflet/leaflet.js").body, hostile::slurp("/usr/share/javascript/leaflet/leaflet.js"));
  EXPECT_EQ(get(server_.port(), "/").header("cache-control"), "no-cache");
  EXPECT_TRUE(server_.running());
}

TEST_F(ServerTest, VerboseLogsARecordPerRequestUnderItsOwnName) {
  ASSERT_TRUE(start({"--verbose"})) << server_.err();
  EXPECT_EQ(get(server_.port(), "/tiles/0/0/0.png").status, 200);
  EXPECT_EQ(round_trip(server_.port(), request("POST", "/")).status, 405);
  EXPECT_EQ(server_.stop(), 0);
  const std::string err = server_.err();
  for (const char* pattern : {R"(\[[0-9T:-]+Z INFO  stravik-view\] GET /tiles/0/0/0\.png 200 [0-9.]+ ms\n)",
                              R"(\[[0-9T:-]+Z INFO  stravik-view\] POST / 405 [0-9.]+ ms\n)"}) {
    EXPECT_TRUE(std::regex_search(err, std::regex(pattern))) << pattern << "\n" << err;
  }
}

TEST_F(ServerTest, ATileIsTheSamePngEveryTimeRevalidatedAgainstTheBakesETag) {
  ASSERT_TRUE(start()) << server_.err();
  const HttpReply first = get(server_.port(), "/tiles/9/65/446.png");
  ASSERT_EQ(first.status, 200) << first;
  EXPECT_THAT(first.body, StartsWith(kPngSignature));
  EXPECT_EQ(get(server_.port(), "/tiles/9/65/446.png").body, first.body);

  const std::string etag = first.header("etag");
  EXPECT_TRUE(std::regex_match(etag, std::regex("\"[0-9a-f]{64}\""))) << etag;
  // A browser asks again every time, so that it never shows a bake that has changed since.
  EXPECT_EQ(first.header("cache-control"), "no-cache");
  EXPECT_EQ(get(server_.port(), "/tiles/0/0/0.png").header("etag"), etag);

  const HttpReply again = get(server_.port(), "/tiles/9/65/446.png", "If-None-Match: " + etag + "\r\n");
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());

  const HttpReply head = round_trip(server_.port(), request("HEAD", "/tiles/9/65/446.png"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(first.body.size()));
  EXPECT_TRUE(head.body.empty());
}

TEST_F(ServerTest, ALandblockAnswersItsPlacementLinesAsTheFileWritesThem) {
  ASSERT_TRUE(start()) << server_.err();
  const HttpReply r = get(server_.port(), "/api/landblock/0x2020");
  ASSERT_EQ(r.status, 200) << r;
  const std::vector<std::string> lines = file_lines(placement_file(kBaked));
  ASSERT_FALSE(lines.empty());
  // One element per line, byte for byte, in file order.
  std::string expected = "{\"landblock\":\"0x2020\",\"placements\":[";
  for (std::size_t i = 0; i < lines.size(); ++i) expected += (i == 0 ? "\n" : ",\n") + lines[i];
  expected += "\n],\"disc_radius_m\":[";
  EXPECT_THAT(r.body, StartsWith(expected));
  const std::string radii = r.body.substr(expected.size());
  EXPECT_EQ(static_cast<std::size_t>(std::count(radii.begin(), radii.end(), ',')) + 1, lines.size());
  EXPECT_TRUE(radii.ends_with("]}\n")) << radii;

  EXPECT_EQ(get(server_.port(), "/api/landblock/0x2120").status, 404);
}

TEST_F(ServerTest, ADamagedPlacementFileAnswers422NamingFileAndLine) {
  replace_line(placement_file(kBaked), 1, R"({"obj_id":3})");
  ASSERT_TRUE(start()) << server_.err();
  const HttpReply r = get(server_.port(), "/api/landblock/0x2020");
  EXPECT_EQ(r.status, 422) << r;
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_THAT(r.body, StartsWith(R"({"error":"0x2020.scenery.jsonl: line 2: )"));
  // The rest of the world is still drawn.
  EXPECT_EQ(get(server_.port(), "/tiles/0/0/0.png").status, 200);
}

TEST_F(ServerTest, APlacementFileTooLongToAnswerIs413WithItsSize) {
  // Valid lines, each as the bake writes it, until the file passes the bound.
  const std::vector<std::string> lines = file_lines(placement_file(kBaked));
  std::string text;
  while (text.size() <= (4u << 20)) text += lines.front() + "\n";
  std::ofstream(placement_file(kBaked), std::ios::binary | std::ios::trunc) << text;
  ASSERT_TRUE(start()) << server_.err();
  const HttpReply r = get(server_.port(), "/api/landblock/0x2020");
  EXPECT_EQ(r.status, 413) << r;
  EXPECT_THAT(r.body, HasSubstr("0x2020.scenery.jsonl is " + std::to_string(text.size()) + " bytes"));
  EXPECT_LT(r.body.size(), 1024u);
  EXPECT_EQ(get(server_.port(), "/api/landblock/0x2021").status, 200);
}

TEST_F(ServerTest, RefusesABakeOfOtherArchivesBeforeListening) {
  const fs::path manifest = baked() / "bake-source.sha256";
  std::string text = hostile::slurp(manifest);
  const auto at = text.find("client_cell_1.dat\t") + std::string("client_cell_1.dat\t").size();
  text.replace(at, 64, std::string(64, 'a'));
  std::ofstream(manifest, std::ios::binary | std::ios::trunc) << text;
  EXPECT_FALSE(start());
  EXPECT_EQ(server_.status(), 1);
  EXPECT_THAT(server_.err(), StartsWith("Error: --baked `" + baked().string() + "` was not baked from the archives"));
  EXPECT_THAT(server_.err(), HasSubstr("client_cell_1.dat differs"));
  EXPECT_THAT(server_.err(), ::testing::Not(HasSubstr("serving")));
}

TEST_F(ServerTest, AnArchiveDirectoryThatIsNoneIsReportedAsTheBakeReportsIt) {
  const fs::path missing = scratch_.path() / "nowhere";
  ASSERT_FALSE(server_.start({"--dat-dir", missing.string(), "--baked", baked().string(), "--listen", "127.0.0.1:0"},
                             scratch_.path()));
  EXPECT_EQ(server_.status(), 1);
  EXPECT_EQ(server_.err(), "Error: --dat-dir `" + missing.string() + "` is not a directory\n");
}

TEST_F(ServerTest, AnAddressInUseIsAnErrorNamingItAndTheReason) {
  ASSERT_TRUE(start()) << server_.err();
  const std::string taken = "127.0.0.1:" + std::to_string(server_.port());
  ViewServer second;
  EXPECT_FALSE(second.start(view_args({}, taken), scratch_.path() / "baked"));
  EXPECT_EQ(second.status(), 1);
  EXPECT_THAT(second.err(), HasSubstr("listen on " + taken));
  EXPECT_THAT(second.err(), HasSubstr("Address already in use"));
}

TEST_F(ServerTest, IdleClientsDoNotStarveOthersAndAreClosedAfterATimeLimit) {
  ASSERT_TRUE(start()) << server_.err();
  // 64 clients hold connections: half never send a byte, half send a request head without its end.
  std::vector<Connection> idle;
  for (int i = 0; i < 64; ++i) {
    idle.emplace_back(server_.port());
    ASSERT_TRUE(idle.back().ok()) << i;
    if (i % 2 == 1) {
      ASSERT_TRUE(idle.back().send("GET /tiles/0/0/0.png HTTP/1.1\r\nHost: x\r\nX-Pad: "));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // What shows that nobody waits on the idle clients is the order of events, not a time: the tile
  // arrives while the clients whose heads never end are all still connected, which a server that
  // gave each connection a waiting worker could not manage before their time limit frees them.
  // The bound only keeps a broken server from hanging the test.
  const HttpReply tile = round_trip(server_.port(), request("GET", "/tiles/5/8/23.png"), std::chrono::seconds(60));
  EXPECT_EQ(tile.status, 200) << "a tile while 64 clients idle";
  for (std::size_t i = 1; i < idle.size(); i += 2) {
    EXPECT_FALSE(idle[i].closed_by_server()) << "client " << i << " was cut off before the tile came";
  }

  // Every idle connection is closed by the server, not left open for ever.
  int closed = 0;
  for (Connection& c : idle) {
    bool was_closed = false;
    c.read_until_closed(std::chrono::seconds(15), &was_closed);
    closed += was_closed ? 1 : 0;
  }
  EXPECT_EQ(closed, 64);
  EXPECT_EQ(get(server_.port(), "/").status, 200);
}

TEST_F(ServerTest, AClientWhoseHeadersNeverEndIsCutOffInBoundedTimeAndBytes) {
  ASSERT_TRUE(start()) << server_.err();
  // One client floods header lines as fast as the socket takes them, the other trickles one line
  // every half second, each well within the time a single read may stall.
  Connection flood(server_.port());
  Connection trickle(server_.port());
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string line = "X-Pad: " + std::string(100, 'a') + "\r\n";
  ASSERT_TRUE(flood.send(head));
  ASSERT_TRUE(trickle.send(head));
  const auto began = Clock::now();
  std::optional<Clock::duration> flood_cut, trickle_cut;
  auto last_trickle = began;
  while (Clock::now() - began < std::chrono::seconds(20) && !(flood_cut && trickle_cut)) {
    if (!flood_cut) {
      for (int i = 0; i < 64; ++i) flood.send_some(line);
      if (flood.closed_by_server()) flood_cut = Clock::now() - began;
    }
    if (!trickle_cut && Clock::now() - last_trickle > std::chrono::milliseconds(500)) {
      trickle.send_some(line);
      last_trickle = Clock::now();
    }
    if (!trickle_cut && trickle.closed_by_server()) trickle_cut = Clock::now() - began;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(flood_cut.has_value()) << "a client sending headers without end is never cut off";
  ASSERT_TRUE(trickle_cut.has_value()) << "a client trickling headers is never cut off";
  EXPECT_LT(*flood_cut, std::chrono::seconds(5));
  EXPECT_GE(*trickle_cut, std::chrono::seconds(9));  // the request's time limit, not a read's
  EXPECT_LT(*trickle_cut, std::chrono::seconds(15));
  EXPECT_EQ(get(server_.port(), "/").status, 200);
}

TEST_F(ServerTest, SixteenClientsFor2000RequestsAreAllAnswered) {
  ASSERT_TRUE(start()) << server_.err();
  const std::vector<std::pair<std::string, int>> mix{
      {"/tiles/0/0/0.png", 200},  {"/tiles/9/65/446.png", 200}, {"/api/landblock/0x2020", 200},
      {"/view.js", 200},          {"/../etc/passwd", 404},      {"/tiles/12/4096/0.png", 404},
      {"/api/landblock/0x2120", 404}, {"/tiles/12/522/3573.png", 200},
  };
  std::atomic<int> right{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 125; ++i) {
        const auto& [path, status] = mix[static_cast<std::size_t>(c + i) % mix.size()];
        (get(server_.port(), path).status == status ? right : wrong)++;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(right, 2000);
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(server_.running());
  EXPECT_EQ(get(server_.port(), "/tiles/0/0/0.png").status, 200);
}

}  // namespace
}  // namespace marrowvale::view::test
