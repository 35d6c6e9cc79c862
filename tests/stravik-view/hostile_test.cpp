// The HTTP core against what a hostile or careless client sends, over real sockets: every request
// head gets exactly one answer of bounded size, the connection ends where it must, and the server's
// memory stays where it was. Also its keep-alive limits as advertised, its listener's reuse of a
// port right after a session, and its word when it listens beyond loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "view_server.hpp"

namespace marrowvale::view::test {
namespace {

using ::testing::HasSubstr;

// The server's resident memory in KiB.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// How many answers `raw` holds: status lines at the start of the bytes or right after an answer.
int answers_in(const std::string& raw) {
  int count = 0;
  std::size_t at = 0;
  while (at < raw.size() && raw.compare(at, 9, "HTTP/1.1 ") == 0) {
    ++count;
    const HttpReply r = parse_reply(raw.substr(at));
    const std::size_t head_end = raw.find("\r\n\r\n", at) + 4;
    const std::string length = r.header("content-length");
    at = head_end + (length.empty() ? 0 : std::stoul(length));
  }
  return count;
}

std::string ranges(int n) {
  std::string text = "Range: bytes=0-0";
  for (int i = 1; i < n; ++i) text += "," + std::to_string(i) + "-" + std::to_string(i);
  return text + "\r\n";
}

struct Hostile {
  const char* name;
  std::string raw;
  int status;
  // The connection ends with the answer (else the request asked for close anyway).
  const char* header = nullptr;  // a header the answer must carry ...
  const char* value = nullptr;   // ... with this value
};

// A request ending with its Connection lines as given.
std::string with_connection(std::string_view connection_lines, std::string_view target = "/") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(connection_lines) + "\r\n";
}

std::vector<Hostile> hostile_heads() {
  const std::string host = "Host: 127.0.0.1\r\n";
  return {
      // Ranges are not served: one full answer, however many ranges are asked for.
      {"ThousandRanges", request("GET", "/leaflet/leaflet.js", ranges(1000)), 200},
      {"OneRange", request("GET", "/leaflet/leaflet.js", "Range: bytes=0-9\r\n"), 200},
      // A body on a GET is refused, and never read as a request of its own.
      {"ContentLength", "GET / HTTP/1.1\r\n" + host + "Content-Length: 34\r\n\r\nGET /view.js HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       "connection", "close"},
      {"Chunked", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n22\r\nGET /view.js HTTP/1.1\r\nHost: x\r\n\r\n\r\n0\r\n\r\n",
       400, "connection", "close"},
      {"ChunkedAndLength", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n", 400},
      {"OtherTransferCoding", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n", 400},
      {"EmptyBodyIsNoBody", request("GET", "/", "Content-Length: 0\r\n"), 200},
      // Methods and heads that are not HTTP.
      {"Propfind", request("PROPFIND", "/"), 405, "allow", "GET, HEAD"},
      {"Options", request("OPTIONS", "*"), 405, "allow", "GET, HEAD"},
      {"NotARequestLine", "GARBAGE\r\n\r\n", 400},
      {"NoVersion", "GET /\r\n\r\n", 400},
      {"BareLineFeeds", "GET / HTTP/1.1\nHost: 127.0.0.1\nConnection: close\n\n", 400},
      {"BareLineFeedInFields", "GET / HTTP/1.1\r\nHost: 127.0.0.1\nConnection: close\r\n\r\n", 400},
      {"SpaceInTarget", "GET /a b HTTP/1.1\r\n" + host + "\r\n", 400},
      {"HeaderWithoutColon", "GET / HTTP/1.1\r\n" + host + "Oops\r\n\r\n", 400},
      {"Http2Preface", std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"), 400},
      // Sizes: a head over 8 KiB, a target over 8 KiB, and both far beyond.
      {"NineKiBHeader", request("GET", "/", "X-Pad: " + std::string(9 * 1024, 'a') + "\r\n"), 431},
      {"ManyHeaders", request("GET", "/", [] {
         std::string h;
         for (int i = 0; i < 500; ++i) h += "X-" + std::to_string(i) + ": aaaaaaaaaaaaaaaa\r\n";
         return h;
       }()), 431},
      {"NineKiBTarget", request("GET", "/" + std::string(9 * 1024, 'a')), 414},
      {"FortyKiBTarget", request("GET", "/" + std::string(40 * 1024, 'a')), 414},
      {"FortyKiBHeader", request("GET", "/", "X-Pad: " + std::string(40 * 1024, 'a') + "\r\n"), 431},
      // Exact targets only.
      {"Fragment", request("GET", "/view.js#x"), 404},
      {"Query", request("GET", "/view.js?x"), 404},
      // DNS rebinding: a page of another name that resolves to loopback.
      {"ForeignHost", "GET / HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", 403},
      {"ForeignHostWithPort", "GET /tiles/0/0/0.png HTTP/1.1\r\nHost: evil.example:8080\r\nConnection: close\r\n\r\n", 403},
      {"SceneForeignHost", "GET /api/scene/0x2020.glb HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", 403},
      {"SceneRanges", request("GET", "/api/scene/0x2020.glb", ranges(1000)), 200},
      {"SceneWithABody", "GET /api/scene/0x2020.glb HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 400},
      {"SceneAbsoluteForm", "GET http://localhost/api/scene/0x2121.glb HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200},
      {"SceneNotSpelledExactly", request("GET", "/api/scene/0x2020.glb%00"), 404},
      {"LocalhostWithPort", "GET / HTTP/1.1\r\nHost: localhost:8080\r\nConnection: close\r\n\r\n", 200},
      {"NoHost", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
      {"Http10WithoutHost", "GET / HTTP/1.0\r\n\r\n", 200, "connection", "close"},
      {"TwoHosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", 400},
      // `close` ends the connection on whichever Connection line, wherever in its list.
      {"CloseOnASecondConnectionLine", with_connection("Connection: keep-alive\r\nConnection: close\r\n"), 200, "connection", "close"},
      {"CloseLaterInTheList", with_connection("Connection: keep-alive, CLOSE\r\n"), 200, "connection", "close"},
      {"CloseAmongOtherOptions", with_connection("Connection: x-foo\r\nConnection: te ,close , x-bar\r\n"), 200, "connection", "close"},
      // A target in absolute form is served as its path, its host checked in place of Host.
      {"AbsoluteForm", "GET http://127.0.0.1/view.css HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200},
      {"AbsoluteFormAnyCaseWithPort", "GET HTTP://localhost:8080/tiles/0/0/0.png HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200},
      {"AbsoluteFormEmptyPath", "GET http://127.0.0.1 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200},
      {"AbsoluteFormForeignHost", "GET http://evil.example/ HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 403},
      {"AbsoluteFormOverAForeignHostLine", "GET http://127.0.0.1/ HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", 200},
      {"AbsoluteFormUnknownPath", "GET http://127.0.0.1/etc/passwd HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 404},
      {"AbsoluteFormNoAuthority", "GET http:///view.css HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 400},
      // A refused HEAD has a head and no body, like any HEAD.
      {"HeadForeignHost", "HEAD / HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", 403},
      {"HeadWithABody", "HEAD / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 400},
      {"HeadTooLarge", "HEAD / HTTP/1.1\r\n" + host + "X-Pad: " + std::string(9 * 1024, 'a') + "\r\n\r\n", 431},
      {"HeadNotFound", "HEAD /nothing HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 404},
      {"HeadScene", "HEAD /api/scene/0x2020.glb HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200},
  };
}

class HostileTest : public BakedWorld {};

TEST_F(HostileTest, EachHeadGetsOneBoundedAnswerAndMemoryStaysFlat) {
  ASSERT_TRUE(start()) << server_.err();
  const std::string leaflet = hostile::slurp("/usr/share/javascript/leaflet/leaflet.js");
  std::string scene;
  // Warm up what the table itself makes the server keep (pages, a drawn tile).
  for (const char* target : {"/", "/leaflet/leaflet.js", "/tiles/0/0/0.png", "/api/scene/0x2020.glb", "/api/scene/0x2121.glb"}) {
    ASSERT_EQ(get(server_.port(), target).status, 200);
  }
  scene = get(server_.port(), "/api/scene/0x2020.glb").body;
  const long rss_before = rss_kib(server_.pid());

  for (int round = 0; round < 3; ++round) {
    for (const Hostile& h : hostile_heads()) {
      SCOPED_TRACE(h.name);
      Connection c(server_.port());
      ASSERT_TRUE(c.ok());
      ASSERT_TRUE(c.send(h.raw));
      bool closed = false;
      const std::string raw = c.read_until_closed(std::chrono::seconds(5), &closed);
      EXPECT_TRUE(closed) << "the connection is not closed after the answer";
      EXPECT_EQ(answers_in(raw), 1) << raw.substr(0, 300);
      const HttpReply r = parse_reply(raw);
      EXPECT_EQ(r.status, h.status) << r;
      EXPECT_LE(raw.size(), std::max(leaflet.size(), scene.size()) + 4096);
      EXPECT_TRUE(r.header("accept-ranges").empty());
      EXPECT_FALSE(r.header("date").empty());
      if (h.raw.starts_with("HEAD ")) {
        EXPECT_TRUE(r.body.empty()) << r.body;
        EXPECT_FALSE(r.header("content-length").empty());
      }
      if (h.header != nullptr) {
        EXPECT_EQ(r.header(h.header), h.value);
      }
      if (std::string_view(h.name).ends_with("Ranges") || std::string_view(h.name).ends_with("Range")) {
        EXPECT_TRUE(r.body == (std::string_view(h.name).starts_with("Scene") ? scene : leaflet));
      }
    }
  }
  // Three rounds of the table leave no trace in the server's memory.
  EXPECT_LT(rss_kib(server_.pid()) - rss_before, 8 * 1024);
  EXPECT_TRUE(server_.running());
}

TEST_F(HostileTest, KeepAliveLimitsAreTheAdvertisedOnes) {
  ASSERT_TRUE(start()) << server_.err();
  Connection c(server_.port());
  const std::string ask = "GET /view.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Pipelined requests are answered in order, each with what is left of the connection.
  ASSERT_TRUE(c.send(ask + ask));
  std::string raw = c.read_until([](const std::string& s) { return answers_in(s) == 2 && complete_reply(s.substr(s.rfind("HTTP/1.1 "))); },
                                 std::chrono::seconds(5));
  ASSERT_EQ(answers_in(raw), 2) << raw.substr(0, 300);
  EXPECT_EQ(parse_reply(raw).header("keep-alive"), "timeout=5, max=99");
  EXPECT_EQ(parse_reply(raw.substr(raw.rfind("HTTP/1.1 "))).header("keep-alive"), "timeout=5, max=98");

  // The hundredth request on a connection is its last.
  HttpReply last;
  for (int i = 3; i <= 100; ++i) {
    ASSERT_TRUE(c.send(ask));
    last = parse_reply(c.read_until(complete_reply, std::chrono::seconds(5)));
    ASSERT_EQ(last.status, 200) << i;
  }
  EXPECT_EQ(last.header("connection"), "close");
  EXPECT_TRUE(last.header("keep-alive").empty());
  bool closed = false;
  c.read_until_closed(std::chrono::seconds(3), &closed);
  EXPECT_TRUE(closed);

  // A connection left idle is closed once the advertised timeout has passed, not long after.
  Connection idle(server_.port());
  ASSERT_TRUE(idle.send(ask));
  ASSERT_EQ(parse_reply(idle.read_until(complete_reply, std::chrono::seconds(5))).status, 200);
  const auto asked = Clock::now();
  idle.read_until_closed(std::chrono::seconds(10), &closed);
  EXPECT_TRUE(closed);
  EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(4500));
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(8));
}

TEST_F(HostileTest, ARestartBindsTheSamePortRightAfterAKeepAliveSession) {
  ASSERT_TRUE(start()) << server_.err();
  const std::uint16_t port = server_.port();
  {
    // A browser's session: requests on one connection, still open when the server stops, so that
    // the server's side of it is the one left in TIME_WAIT.
    Connection c(port);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(c.send("GET /tiles/0/0/0.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
      ASSERT_EQ(parse_reply(c.read_until(complete_reply, std::chrono::seconds(5))).status, 200);
    }
    ASSERT_EQ(server_.stop(), 0);
  }
  ViewServer again;
  ASSERT_TRUE(again.start(view_args({}, "127.0.0.1:" + std::to_string(port)), scratch_.path())) << again.err();
  EXPECT_EQ(get(port, "/").status, 200);
}

TEST_F(HostileTest, ListeningBeyondLoopbackIsWarnedAboutAndLeavesHostUnchecked) {
  ASSERT_TRUE(server_.start(view_args({}, "0.0.0.0:0"), scratch_.path())) << server_.err();
  EXPECT_THAT(server_.err(), HasSubstr("WARN  stravik-view] listening on 0.0.0.0:"));
  EXPECT_THAT(server_.err(), HasSubstr("other machines can reach this viewer"));
  EXPECT_EQ(round_trip(server_.port(), "GET / HTTP/1.1\r\nHost: viewer.example\r\nConnection: close\r\n\r\n").status, 200);

  ViewServer loopback;
  fs::create_directory(scratch_.path() / "second");
  ASSERT_TRUE(loopback.start(view_args(), scratch_.path() / "second")) << loopback.err();
  EXPECT_THAT(loopback.err(), ::testing::Not(HasSubstr("WARN")));
}

}  // namespace
}  // namespace marrowvale::view::test
