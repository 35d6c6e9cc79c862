// The real stravik-view over a real bake, talked to through plain sockets: what each route
// answers, what hostile requests get, what it refuses at start-up, and that idle clients neither
// starve others nor stay connected for ever.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "marrowvale/common/sha256.hpp"
#include "view_server.hpp"

namespace marrowvale::view::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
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

// Whether `date` is a Date field's IMF-fixdate within a minute of now.
bool is_date_of_now(const std::string& date) {
  if (!std::regex_match(date, std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] )"
                                         R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT)"))) {
    return false;
  }
  std::tm tm{};
  if (::strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm) == nullptr) return false;
  const std::time_t then = ::timegm(&tm);
  return std::abs(std::difftime(std::time(nullptr), then)) < 60;
}

// A placement file of at least `bytes`, of valid lines as the bake writes them.
std::string fill_placement_file(const fs::path& path, std::size_t bytes) {
  const std::vector<std::string> lines = file_lines(path);
  std::string text;
  while (text.size() + lines.front().size() + 1 <= bytes) text += lines.front() + "\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return text;
}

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

TEST_F(ServerTest, AStopFinishesTheAnswerInFlightAndLogsItOnceDelivered) {
  // An answer of three megabytes, to a client that takes it slowly.
  fill_placement_file(placement_file(kBaked), 3u << 20);
  ASSERT_TRUE(start({"--verbose"})) << server_.err();
  Connection idle(server_.port());
  Connection slow(server_.port(), 4096);
  ASSERT_TRUE(idle.ok() && slow.ok());
  ASSERT_TRUE(slow.send(request("GET", "/api/landblock/0x2020")));
  std::string raw = slow.read_until([](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; },
                                    std::chrono::seconds(30));
  ASSERT_THAT(raw, StartsWith("HTTP/1.1 200 "));
  // Nothing is logged of an answer that has not left.
  EXPECT_THAT(server_.err(), Not(HasSubstr("GET /api/landblock/0x2020 200")));

  server_.signal(SIGTERM);
  // In this order: the connection that waits for a request ends, no new one is taken, and the
  // answer in flight still arrives whole, before the server ends.
  bool closed = false;
  idle.read_until_closed(std::chrono::seconds(30), &closed);
  EXPECT_TRUE(closed) << "an idle connection is kept open by a stopping server";
  EXPECT_FALSE(Connection(server_.port()).ok()) << "a stopping server still takes connections";
  EXPECT_TRUE(server_.running());
  raw += slow.read_until(complete_reply, std::chrono::seconds(30));
  const HttpReply r = parse_reply(raw);
  ASSERT_TRUE(complete_reply(raw)) << raw.size() << " bytes of the answer arrived";
  EXPECT_EQ(r.header("connection"), "close");
  EXPECT_THAT(r.body, StartsWith(R"({"landblock":"0x2020","placements":[)"));
  EXPECT_EQ(server_.stop(), 0) << server_.err();
  EXPECT_THAT(server_.err(), HasSubstr("GET /api/landblock/0x2020 200"));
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
      {"Scene", request("GET", "/api/scene/0x2020.glb"), 200, "model/gltf-binary"},
      {"SceneWithoutGlb", request("GET", "/api/scene/0x2020"), 404},
      {"Pane", request("GET", "/view3d.js"), 200, "text/javascript; charset=utf-8"},
      {"Three", request("GET", "/three/build/three.module.js"), 200, "text/javascript; charset=utf-8"},
      {"ThreeOutsideTheTable", request("GET", "/three/package.json"), 404},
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
    EXPECT_TRUE(is_date_of_now(r.header("date"))) << r.header("date");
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
  // Several If-None-Match lines are one list: the tag on the second line counts as well.
  const HttpReply listed =
      get(server_.port(), "/tiles/9/65/446.png", "If-None-Match: \"other\"\r\nIf-None-Match: W/\"x\", " + etag + "\r\n");
  EXPECT_EQ(listed.status, 304);
  EXPECT_EQ(get(server_.port(), "/tiles/9/65/446.png", "If-None-Match: \"other\"\r\n").status, 200);

  const HttpReply head = round_trip(server_.port(), request("HEAD", "/tiles/9/65/446.png"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(first.body.size()));
  EXPECT_TRUE(head.body.empty());
}

// The digest of `text` as a Content-Security-Policy source names it: base64 of the raw SHA-256.
std::string csp_digest(std::string_view text) {
  auto sha = Sha256::create();
  sha->update(text);
  const std::string hex = sha->finish();
  std::string raw;
  for (std::size_t i = 0; i < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < raw.size(); i += 3) {
    const auto byte = [&](std::size_t k) { return k < raw.size() ? static_cast<unsigned char>(raw[k]) : 0u; };
    const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int k = 0; k < 4; ++k) out += i + k <= raw.size() ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

TEST_F(ServerTest, ThePagesOneInlineScriptIsAllowedByItsDigestAndNoOtherIs) {
  ASSERT_TRUE(start()) << server_.err();
  const HttpReply page = get(server_.port(), "/");
  const std::string open = "<script type=\"importmap\">";
  const auto from = page.body.find(open);
  ASSERT_NE(from, std::string::npos);
  const auto to = page.body.find("</script>", from);
  const std::string import_map = page.body.substr(from + open.size(), to - from - open.size());
  EXPECT_THAT(page.header("content-security-policy"),
              HasSubstr("; script-src 'self' 'sha256-" + csp_digest(import_map) + "'"));
  EXPECT_THAT(page.header("content-security-policy"), Not(HasSubstr("unsafe")));
}

TEST_F(ServerTest, ASceneIsStravikGltfsFileOfTheLandblockAndItsNeighboursRevalidatedLikeATile) {
  ASSERT_TRUE(start()) << server_.err();
  // 0x2121's 3 × 3 reaches past the synthetic world on two sides; 0x2020's holds both baked
  // landblocks and two that are not baked.
  for (const auto& [id, selection] : {std::pair{"0x2020", "0x1F1F..0x2121"}, std::pair{"0x2121", "0x2020..0x2222"}}) {
    SCOPED_TRACE(id);
    const fs::path out = scratch_.path() / (std::string(id) + ".glb");
    ASSERT_EQ(run_quietly({STRAVIK_GLTF_BIN, "--dat-dir", dats().string(), "--baked", baked().string(), "--landblocks", selection,
                           "--out", out.string()},
                          scratch_.path()),
              0);
    const HttpReply r = get(server_.port(), std::string("/api/scene/") + id + ".glb");
    ASSERT_EQ(r.status, 200) << r;
    EXPECT_TRUE(r.body == hostile::slurp(out)) << "the scene differs from stravik-gltf's file";
    EXPECT_EQ(r.header("cache-control"), "no-cache");
    EXPECT_EQ(r.header("etag"), get(server_.port(), "/tiles/0/0/0.png").header("etag"));
    EXPECT_EQ(get(server_.port(), std::string("/api/scene/") + id + ".glb", "If-None-Match: " + r.header("etag") + "\r\n").status,
              304);
    // Kept, and the same bytes when answered from the cache.
    EXPECT_TRUE(get(server_.port(), std::string("/api/scene/") + id + ".glb").body == r.body);
  }
}

TEST_F(ServerTest, ASceneOverADamagedPlacementFileIs422NamingIt) {
  replace_line(placement_file(kBaked), 1, R"({"obj_id":3})");
  ASSERT_TRUE(start()) << server_.err();
  const HttpReply r = get(server_.port(), "/api/scene/0x2120.glb");
  EXPECT_EQ(r.status, 422) << r;
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_THAT(r.body, HasSubstr("0x2020.scenery.jsonl"));
  // A scene that does not reach it is still drawn.
  EXPECT_EQ(get(server_.port(), "/api/scene/0x2222.glb").status, 200);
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

TEST_F(ServerTest, AFileWithinTheBoundWhoseAnswerIsNotIs413SayingSo) {
  // Short enough itself; the disc radii added to each line take its answer past the bound.
  const std::string text = fill_placement_file(placement_file(kBaked), (4u << 20) - 16 * 1024);
  ASSERT_TRUE(start()) << server_.err();
  const HttpReply r = get(server_.port(), "/api/landblock/0x2020");
  EXPECT_EQ(r.status, 413) << r;
  EXPECT_EQ(r.body, "{\"error\":\"0x2020.scenery.jsonl is " + std::to_string(text.size()) +
                        " bytes, and its answer with each placement's disc radius would be longer than the 4194304 bytes "
                        "answered here\"}\n");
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
  // One client floods header lines as fast as the socket takes them, another trickles one line
  // every half second, each well within the time a single read may stall; a third sends nothing.
  Connection flood(server_.port());
  Connection trickle(server_.port());
  Connection silent(server_.port());
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string line = "X-Pad: " + std::string(100, 'a') + "\r\n";
  ASSERT_TRUE(flood.send(head));
  ASSERT_TRUE(trickle.send(head));
  // The order in which they are cut off, and what each is told, says which limit cut each: the
  // flood by the size of a head (431) while the others are still there, the silent one by the
  // idle limit, and only later the trickle by the time a head may take (408), not a read's.
  std::vector<std::string> order;
  std::string flood_got, trickle_got;
  bool silent_cut = false;
  const auto began = Clock::now();
  auto last_trickle = began;
  // A bound that only keeps a broken server from hanging the test.
  while (Clock::now() - began < std::chrono::seconds(60) && order.size() < 3) {
    if (std::find(order.begin(), order.end(), "flood") == order.end()) {
      for (int i = 0; i < 64; ++i) flood.send_some(line);
      bool closed = false;
      flood_got += flood.read_available(&closed);
      if (closed) order.push_back("flood");
    }
    if (std::find(order.begin(), order.end(), "trickle") == order.end()) {
      if (Clock::now() - last_trickle > std::chrono::milliseconds(500)) {
        trickle.send_some(line);
        last_trickle = Clock::now();
      }
      bool closed = false;
      trickle_got += trickle.read_available(&closed);
      if (closed) order.push_back("trickle");
    }
    if (!silent_cut && silent.closed_by_server()) {
      silent_cut = true;
      order.push_back("silent");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"flood", "silent", "trickle"}));
  EXPECT_THAT(flood_got, StartsWith("HTTP/1.1 431 "));
  EXPECT_THAT(trickle_got, StartsWith("HTTP/1.1 408 "));
  EXPECT_EQ(get(server_.port(), "/").status, 200);
}

TEST_F(ServerTest, ClientsThatLeaveBeforeTheirAnswerLeaveTheServerServing) {
  ASSERT_TRUE(start()) << server_.err();
  // What a browser does all the time while a map pans: tiles asked for, then dropped before they
  // come, so that the answer finds its connection gone. Tiles not drawn before keep the workers
  // busy while the connections go.
  for (int round = 0; round < 8; ++round) {
    std::vector<Connection> dropped;
    for (int i = 0; i < 32; ++i) {
      dropped.emplace_back(server_.port());
      ASSERT_TRUE(dropped.back().send(request("GET", "/tiles/12/" + std::to_string(516 + i % 8) + "/" +
                                                         std::to_string(3552 + round * 4 + i / 8) + ".png")));
    }
    for (Connection& c : dropped) c.abort();
  }
  // A server whose count of connections went wrong, or a race the sanitizer build saw, ends here.
  EXPECT_TRUE(server_.running());
  // The dropped tiles are still drawn first; the bound only keeps a broken server from hanging
  // the test (a sanitizer build draws slowly).
  EXPECT_EQ(round_trip(server_.port(), request("GET", "/tiles/0/0/0.png"), std::chrono::seconds(300)).status, 200);
  EXPECT_EQ(server_.stop(), 0) << server_.err();
}

// A read that the system fails is that moment's state of the machine, not a fact about the file:
// it answers 503 (descriptors or memory run out, and come back) or 500, and nothing of it is kept,
// so that the same tile and the same landblock answer as a fresh viewer's once the reads work.
struct SystemFailure {
  const char* name;
  const char* syscall;  // every call of it fails
  const char* error;    // with this
  int status;
  const char* said;     // what the answer names
};

class FailedReads : public BakedWorld, public ::testing::WithParamInterface<SystemFailure> {};

TEST_P(FailedReads, AnswerWithoutBeingKept) {
  ASSERT_TRUE(::access("/usr/bin/strace", X_OK) == 0) << "strace is needed (scripts/install-deps installs it)";
  ASSERT_TRUE(start()) << server_.err();
  const auto expect_failure = [&](const HttpReply& r) {
    EXPECT_EQ(r.status, GetParam().status) << r;
    EXPECT_EQ(r.header("retry-after"), GetParam().status == 503 ? "1" : "");
    EXPECT_THAT(r.body, HasSubstr(GetParam().said));
  };
  // The landblocks not read yet, then read for the coarse tiles but not for the discs.
  for (const char* tile : {"/tiles/9/65/446.png", "/tiles/9/64/446.png"}) {
    SCOPED_TRACE(tile);
    {
      FailingCalls failing(server_.pid(), GetParam().syscall, GetParam().error, scratch_.path());
      ASSERT_TRUE(failing.attached()) << hostile::slurp(scratch_.path() / "strace-stderr.txt");
      expect_failure(get(server_.port(), tile));
      const HttpReply api = get(server_.port(), "/api/landblock/0x2020");
      expect_failure(api);
      EXPECT_EQ(api.header("content-type"), "application/json");
    }
    EXPECT_TRUE(server_.running());
    EXPECT_EQ(get(server_.port(), "/tiles/0/0/0.png").status, 200);
  }
  ViewServer fresh;
  fs::create_directory(scratch_.path() / "fresh");
  ASSERT_TRUE(fresh.start(view_args(), scratch_.path() / "fresh")) << fresh.err();
  for (const char* target : {"/tiles/9/65/446.png", "/tiles/9/64/446.png", "/tiles/0/0/0.png", "/api/landblock/0x2020"}) {
    const HttpReply running = get(server_.port(), target);
    EXPECT_EQ(running.status, 200) << target << ": " << running;
    EXPECT_TRUE(running.body == get(fresh.port(), target).body) << target << " differs from a fresh viewer's";
  }
}

INSTANTIATE_TEST_SUITE_P(Errors, FailedReads,
                         ::testing::Values(SystemFailure{"OutOfDescriptors", "openat", "EMFILE", 503, ".scenery.jsonl"},
                                           SystemFailure{"OutOfMemory", "openat", "ENOMEM", 503, ".scenery.jsonl"},
                                           SystemFailure{"ReadError", "openat", "EIO", 500, ".scenery.jsonl"},
                                           // A record of the archives, read where it lies.
                                           SystemFailure{"ArchiveReadError", "pread64", "EIO", 500,
                                                         "Input/output error"}),
                         [](const auto& info) { return std::string(info.param.name); });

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
