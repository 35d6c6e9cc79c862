// The route parser: exactly the routes' own spellings are accepted; everything else is 404 (or
// 405 for another method, 414 for an overlong target) before anything is read.

#include <gtest/gtest.h>

#include <string>

#include "routes.hpp"
#include "viewer.hpp"

namespace marrowvale::view {
namespace {

// One row of the table below. The fields after status matter only for accepted rows, so refused
// ones leave them out. The target is a std::string and not a pointer, because one row holds a NUL
// byte that a C string would end at.
struct RouteCase {
  const char* method;
  std::string target;
  int status;          // 200: accepted
  RouteKind kind = RouteKind::Asset;
  TileId tile{};
  std::uint16_t landblock = 0;
};

// Builds the whole Route that an accepted row should parse to, so that the test compares one value
// with another instead of checking fields chosen by kind.
Route expected_route(const RouteCase& c) {
  Route r;
  r.kind = c.kind;
  // The conversion to std::string makes this compare characters; two const char pointers would
  // compare addresses.
  r.head = std::string(c.method) == "HEAD";
  r.tile = c.tile;
  r.landblock = c.landblock;
  if (c.kind == RouteKind::Asset) {
    // An asset is identified by its index in kAssets. Looking it up by URL keeps the rows free of
    // indices, so reordering that table does not break them.
    for (std::size_t i = 0; i < kAssets.size(); ++i) {
      if (kAssets[i].url == c.target) r.asset = i;
    }
  }
  return r;
}

class RouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTest, AcceptsOnlyExactSpellings) {
  const RouteCase& c = GetParam();
  const auto got = parse_route(c.method, c.target);
  if (c.status == 200) {
    // ASSERT rather than EXPECT, since the next line dereferences the result. The streamed text is
    // evaluated only on failure, which is when got holds an error to print.
    ASSERT_TRUE(got.has_value()) << c.method << " " << c.target << " answered " << got.error();
    EXPECT_EQ(*got, expected_route(c)) << c.target;
  } else {
    ASSERT_FALSE(got.has_value()) << c.method << " " << c.target << " was accepted";
    EXPECT_EQ(got.error(), c.status) << c.target;
  }
}

// At zoom z both coordinates run from 0 to 2^z - 1: zoom 12 ends at 4095, and zoom 1 has no column
// 2. 4294967297 is 2^32 + 1, which would wrap to the valid zoom 1 in 32 bits. The NUL row passes
// its length, 16 characters plus the NUL, or the string would be the accepted tile path. The last
// rows fix the order of checks: an overlong POST is 414, so length comes before method, and DELETE
// of an unknown path is 405, so method comes before path. The slash counts towards the limit:
// kMaxTargetBytes letters exceed it by one, one letter fewer just fits.
const RouteCase kCases[] = {
    // The page's own files and Leaflet's, by their fixed paths only.
    {"GET", "/", 200},
    {"HEAD", "/", 200},
    {"GET", "/view.js", 200},
    {"GET", "/view.css", 200},
    {"GET", "/leaflet/leaflet.js", 200},
    {"GET", "/leaflet/images/marker-icon.png", 200},
    {"GET", "/view3d.js", 200},
    {"GET", "/three/build/three.module.js", 200},
    {"GET", "/three/examples/jsm/loaders/GLTFLoader.js", 200},
    {"GET", "/three/build/", 404},
    {"GET", "/three/build/three.cjs", 404},
    {"GET", "/three/package.json", 404},
    {"GET", "/three/examples/jsm/loaders/../../../build/three.module.js", 404},
    {"GET", "/index.html", 404},
    {"GET", "/leaflet/", 404},
    {"GET", "/leaflet/leaflet.js.map", 404},
    {"GET", "/leaflet/images/../leaflet.js", 404},
    {"GET", "/view.js?v=1", 404},
    {"GET", "/view.js/", 404},
    {"GET", "//view.js", 404},
    {"GET", "/VIEW.JS", 404},
    {"GET", "", 404},
    {"GET", "*", 404},
    // Tiles: decimal numbers without sign or leading zero, inside the zoom's grid.
    {"GET", "/tiles/0/0/0.png", 200, RouteKind::Tile, {0, 0, 0}},
    {"HEAD", "/tiles/3/7/5.png", 200, RouteKind::Tile, {3, 7, 5}},
    {"GET", "/tiles/12/4095/4095.png", 200, RouteKind::Tile, {12, 4095, 4095}},
    {"GET", "/tiles/12/4096/0.png", 404},
    {"GET", "/tiles/1/2/0.png", 404},
    {"GET", "/tiles/0/0/1.png", 404},
    {"GET", "/tiles/13/0/0.png", 404},
    {"GET", "/tiles/01/0/0.png", 404},
    {"GET", "/tiles/1/00/0.png", 404},
    {"GET", "/tiles/+1/0/0.png", 404},
    {"GET", "/tiles/-0/0/0.png", 404},
    {"GET", "/tiles/0x1/0/0.png", 404},
    {"GET", "/tiles/1/0/0x0.png", 404},
    {"GET", "/tiles/ 1/0/0.png", 404},
    {"GET", "/tiles/1/0/0.PNG", 404},
    {"GET", "/tiles/1/0/0.png.png", 404},
    {"GET", "/tiles/1/0/.png", 404},
    {"GET", "/tiles/1/0.png", 404},
    {"GET", "/tiles/1/0/0/0.png", 404},
    {"GET", "/tiles/1//0.png", 404},
    {"GET", "/tiles/4294967297/0/0.png", 404},
    {"GET", "/tiles/0/0/0.png?x", 404},
    {"GET", "/tiles/0/0/0.png%00", 404},
    {"GET", std::string("/tiles/0/0/0.png\0", 17), 404},
    // Landblocks: "0x" and four hexadecimal digits.
    {"GET", "/api/landblock/0xA9B4", 200, RouteKind::Landblock, {}, 0xA9B4},
    {"GET", "/api/landblock/0xa9b4", 200, RouteKind::Landblock, {}, 0xA9B4},
    {"GET", "/api/landblock/0x0000", 200, RouteKind::Landblock, {}, 0x0000},
    {"GET", "/api/landblock/0XA9B4", 404},
    {"GET", "/api/landblock/A9B4", 404},
    {"GET", "/api/landblock/0xA9B", 404},
    {"GET", "/api/landblock/0xA9B40", 404},
    {"GET", "/api/landblock/0xA9G4", 404},
    {"GET", "/api/landblock/0xA9B4/", 404},
    {"GET", "/api/landblock/", 404},
    // Scenes: the landblock's spelling, then ".glb".
    {"GET", "/api/scene/0xA9B4.glb", 200, RouteKind::Scene, {}, 0xA9B4},
    {"HEAD", "/api/scene/0xff00.glb", 200, RouteKind::Scene, {}, 0xFF00},
    {"GET", "/api/scene/0xA9B4", 404},
    {"GET", "/api/scene/0xA9B4.GLB", 404},
    {"GET", "/api/scene/0xA9B4.glb.glb", 404},
    {"GET", "/api/scene/0XA9B4.glb", 404},
    {"GET", "/api/scene/0xA9B.glb", 404},
    {"GET", "/api/scene/0xA9B40.glb", 404},
    {"GET", "/api/scene/.glb", 404},
    {"GET", "/api/scene/0xA9B4.glb?x", 404},
    {"GET", "/api/scene/0xA9B4/.glb", 404},
    {"GET", "/api/scene/%30xA9B4.glb", 404},
    {"GET", "/api/scene.glb", 404},
    {"GET", "/api/bake", 200, RouteKind::Bake},
    {"HEAD", "/api/bake", 200, RouteKind::Bake},
    {"GET", "/api/bake/", 404},
    {"GET", "/api/bake?x=1", 404},
    // A fragment is never sent by a browser; one that is sent names no route.
    {"GET", "/view.js#x", 404},
    {"GET", "/#", 404},
    // Paths that try to climb out or name the file system.
    {"GET", "/../../etc/passwd", 404},
    {"GET", "/%2e%2e/%2e%2e/etc/passwd", 404},
    {"GET", "/%2E%2E/view.js", 404},
    {"GET", "/etc/passwd", 404},
    {"GET", "http://127.0.0.1/view.js", 404},
    {"GET", "/usr/share/javascript/leaflet/leaflet.js", 404},
    {"GET", "/leaflet/..%2f..%2fetc/passwd", 404},
    // Methods and length.
    {"POST", "/", 405},
    {"PUT", "/tiles/0/0/0.png", 405},
    {"DELETE", "/nowhere", 405},
    {"get", "/", 405},
    {"OPTIONS", "*", 405},
    {"GET", "/" + std::string(kMaxTargetBytes, 'a'), 414},
    {"POST", "/" + std::string(kMaxTargetBytes, 'a'), 414},
    {"GET", "/" + std::string(kMaxTargetBytes - 1, 'a'), 404},
};

// Each row becomes a test of its own, named by its index, so a row inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Targets, RouteTest, ::testing::ValuesIn(kCases));

struct TagCase {
  const char* if_none_match;
  bool matches;
};

class ETagTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(ETagTest, MatchesTheTagInAnyOfItsForms) {
  // The quotes are part of the tag handed to etag_matches, as they are in the header.
  EXPECT_EQ(etag_matches(GetParam().if_none_match, "\"abc\""), GetParam().matches) << GetParam().if_none_match;
}

// A weak prefix is ignored, a star matches, and a list matches if one member does, with spaces
// around members skipped. The bare abc fails for want of quotes, and abcd shows that a common
// prefix is not enough.
INSTANTIATE_TEST_SUITE_P(Headers, ETagTest,
                         ::testing::Values(TagCase{"\"abc\"", true}, TagCase{"W/\"abc\"", true}, TagCase{"*", true},
                                           TagCase{"\"x\", \"abc\"", true}, TagCase{" \"abc\" ", true},
                                           TagCase{"", false}, TagCase{"abc", false}, TagCase{"\"abcd\"", false},
                                           TagCase{"\"x\",\"y\"", false}));

struct HostCase {
  const char* host;
  bool loopback;
};

class HostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostTest, AcceptsOnlyLoopbackNames) {
  EXPECT_EQ(loopback_host(GetParam().host), GetParam().loopback) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostTest,
    ::testing::Values(HostCase{"localhost", true}, HostCase{"localhost:8080", true}, HostCase{"127.0.0.1", true},
                      HostCase{"127.0.0.1:0", true}, HostCase{"127.1.2.3:65535", true}, HostCase{"[::1]", true},
                      HostCase{"[::1]:8080", true},
                      // What a page reached by DNS rebinding sends, and near misses.
                      HostCase{"evil.example", false}, HostCase{"evil.example:8080", false},
                      HostCase{"localhost.evil.example", false}, HostCase{"127.0.0.1.evil.example", false},
                      HostCase{"127.0.0.256", false}, HostCase{"127.0.0", false}, HostCase{"127.0.0.01", false},
                      HostCase{"127.0.0.1:65536", false}, HostCase{"127.0.0.1:", false}, HostCase{"0.0.0.0", false},
                      HostCase{"10.0.0.1", false}, HostCase{"[::2]", false}, HostCase{"::1", false}, HostCase{"", false}));

// A scene's 3 × 3 is read as stravik-gltf reads a rectangle: x outer, y inner, clipped at the
// world's edges.
TEST(SceneSelection, IsTheClippedRectangleAroundTheLandblock) {
  using V = std::vector<std::uint16_t>;
  // The high byte is x and the low byte y: x runs from A8 to AA, and for each x, y runs from B3 to
  // B5. The order is compared too.
  EXPECT_EQ(scene_selection(0xA9B4), (V{0xA8B3, 0xA8B4, 0xA8B5, 0xA9B3, 0xA9B4, 0xA9B5, 0xAAB3, 0xAAB4, 0xAAB5}));
  // At a corner two of the three columns and two of the three rows remain, which leaves four
  // landblocks.
  EXPECT_EQ(scene_selection(0x0000), (V{0x0000, 0x0001, 0x0100, 0x0101}));
  EXPECT_EQ(scene_selection(0xFFFF), (V{0xFEFE, 0xFEFF, 0xFFFE, 0xFFFF}));
  // Here y is at its upper edge: adding 1 to the whole id would carry into x and give 0x0100, so
  // each byte has to be clipped separately.
  EXPECT_EQ(scene_selection(0x00FF), (V{0x00FE, 0x00FF, 0x01FE, 0x01FF}));
  // Only y is at an edge, so three columns of two remain. Subtracting 1 from the id would borrow
  // from x and give 0x7FFF.
  EXPECT_EQ(scene_selection(0x8000), (V{0x7F00, 0x7F01, 0x8000, 0x8001, 0x8100, 0x8101}));
}

}  // namespace
}  // namespace marrowvale::view
