#pragma once

// The server's whole surface: a fixed table of routes, and the parser that maps a request's
// method and target onto one of them. The parser is a pure function of its two strings, so it can
// be tested by table and fuzzed; nothing is read before it has accepted a request.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "tiles.hpp"

namespace marrowvale::view {

// Longer targets answer 414 before anything else is looked at.
inline constexpr std::size_t kMaxTargetBytes = 8192;

// Where a served file comes from: the page's own directory, Debian's Leaflet, or three.js (the
// 3D pane's renderer and the addons it imports, laid out as in its npm package so that their
// relative imports resolve).
enum class AssetOrigin { Page, Leaflet, Three };

struct Asset {
  std::string_view url;   // the request path that serves it
  AssetOrigin origin;
  std::string_view file;  // relative to its origin's directory
  std::string_view content_type;
};

// Every file the server can ever send. No path from a request is mapped onto the file system:
// a request either names one of these exactly or it does not.
inline constexpr std::array<Asset, 17> kAssets{{
    {"/", AssetOrigin::Page, "index.html", "text/html; charset=utf-8"},
    {"/view.js", AssetOrigin::Page, "view.js", "text/javascript; charset=utf-8"},
    {"/view.css", AssetOrigin::Page, "view.css", "text/css; charset=utf-8"},
    {"/view3d.js", AssetOrigin::Page, "view3d.js", "text/javascript; charset=utf-8"},
    {"/leaflet/leaflet.js", AssetOrigin::Leaflet, "leaflet.js", "text/javascript; charset=utf-8"},
    {"/leaflet/leaflet.css", AssetOrigin::Leaflet, "leaflet.css", "text/css; charset=utf-8"},
    {"/leaflet/images/layers.png", AssetOrigin::Leaflet, "images/layers.png", "image/png"},
    {"/leaflet/images/layers-2x.png", AssetOrigin::Leaflet, "images/layers-2x.png", "image/png"},
    {"/leaflet/images/marker-icon.png", AssetOrigin::Leaflet, "images/marker-icon.png", "image/png"},
    {"/leaflet/images/marker-icon-2x.png", AssetOrigin::Leaflet, "images/marker-icon-2x.png", "image/png"},
    {"/leaflet/images/marker-shadow.png", AssetOrigin::Leaflet, "images/marker-shadow.png", "image/png"},
    {"/three/build/three.module.js", AssetOrigin::Three, "build/three.module.js", "text/javascript; charset=utf-8"},
    {"/three/build/three.core.js", AssetOrigin::Three, "build/three.core.js", "text/javascript; charset=utf-8"},
    {"/three/examples/jsm/loaders/GLTFLoader.js", AssetOrigin::Three, "examples/jsm/loaders/GLTFLoader.js",
     "text/javascript; charset=utf-8"},
    {"/three/examples/jsm/controls/OrbitControls.js", AssetOrigin::Three, "examples/jsm/controls/OrbitControls.js",
     "text/javascript; charset=utf-8"},
    {"/three/examples/jsm/utils/BufferGeometryUtils.js", AssetOrigin::Three, "examples/jsm/utils/BufferGeometryUtils.js",
     "text/javascript; charset=utf-8"},
    {"/three/examples/jsm/utils/SkeletonUtils.js", AssetOrigin::Three, "examples/jsm/utils/SkeletonUtils.js",
     "text/javascript; charset=utf-8"},
}};

enum class RouteKind {
  Asset,      // one of kAssets
  Tile,       // GET /tiles/{z}/{x}/{y}.png
  Landblock,  // GET /api/landblock/0xXXYY
  Bake,       // GET /api/bake
  Scene,      // GET /api/scene/0xXXYY.glb
};

struct Route {
  RouteKind kind = RouteKind::Asset;
  bool head = false;        // HEAD: the same answer without its body
  std::size_t asset = 0;    // index into kAssets
  TileId tile;
  std::uint16_t landblock = 0;  // Landblock and Scene
  friend bool operator==(const Route&, const Route&) = default;
};

// The request target exactly as the client sent it (path and any query, nothing decoded). Fails
// with the HTTP status to answer: 414 for a target over kMaxTargetBytes, 405 for a method other
// than GET and HEAD, 404 for every target that is not spelled exactly as a route: numbers are
// plain decimals without sign or leading zero, the landblock "0x" and four hexadecimal digits (and
// for a scene ".glb" after them), and
// no percent escape, dot segment, query or doubled slash is ever read as something else.
std::expected<Route, int> parse_route(std::string_view method, std::string_view target);

// A request target in absolute form ("http://host:port/path", the scheme in any case), as its
// authority and the origin-form target it stands for ("/" for an empty path). Nothing for a
// target in any other form or with another scheme.
struct AbsoluteForm {
  std::string_view authority;
  std::string_view origin;
};
std::optional<AbsoluteForm> split_absolute_form(std::string_view target);

// Whether an If-None-Match header names `etag` (a quoted entity tag): "*", or a comma-separated
// list holding it, weak or strong.
bool etag_matches(std::string_view if_none_match, std::string_view etag);

// Whether a Host header names this machine's loopback: "localhost", an address of 127.0.0.0/8
// written as four plain decimals, or "[::1]", each with an optional decimal port. A page served
// from anywhere else that reaches a loopback viewer (DNS rebinding) sends another name.
bool loopback_host(std::string_view host);

}  // namespace marrowvale::view
