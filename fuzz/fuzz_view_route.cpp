// The viewer's route parser, the first thing every request meets. The input is the method, a
// line feed and the target. Whatever it is given, the parser answers within its table: an
// accepted target is spelled exactly as its route spells it (so a request cannot reach a route
// by any other spelling), and a refusal is 414, 405 or 404 for the reasons each stands for.

#include <cstdint>
#include <string>
#include <string_view>

#include "routes.hpp"
#include "support.hpp"

using namespace marrowvale;
using namespace marrowvale::view;

namespace {

std::string hex4(unsigned v) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 0xF];
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The one spelling of an accepted route.
std::string spelling(const Route& r) {
  switch (r.kind) {
    case RouteKind::Asset:
      return std::string(kAssets[r.asset].url);
    case RouteKind::Tile:
      return "/tiles/" + std::to_string(r.tile.z) + "/" + std::to_string(r.tile.x) + "/" + std::to_string(r.tile.y) + ".png";
    case RouteKind::Landblock:
      return "/api/landblock/0x" + hex4(r.landblock);
    case RouteKind::Bake:
      return "/api/bake";
    case RouteKind::Scene:
      return "/api/scene/0x" + hex4(r.landblock) + ".glb";
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view method = newline == std::string_view::npos ? std::string_view("GET") : input.substr(0, newline);
  const std::string_view target = newline == std::string_view::npos ? input : input.substr(newline + 1);

  const auto route = parse_route(method, target);
  const bool get_or_head = method == "GET" || method == "HEAD";
  if (!route) {
    const int status = route.error();
    fuzz::check(status == 414 || status == 405 || status == 404, "a refusal other than 414, 405 or 404");
    fuzz::check((status == 414) == (target.size() > kMaxTargetBytes), "414 for a target that is not overlong");
    if (status != 414) fuzz::check((status == 405) == !get_or_head, "405 for GET or HEAD, or not for another method");
    return 0;
  }
  fuzz::check(get_or_head, "a method other than GET or HEAD accepted");
  fuzz::check(route->head == (method == "HEAD"), "HEAD not recognised");
  fuzz::check(target.size() <= kMaxTargetBytes, "an overlong target accepted");
  const std::string canonical = spelling(*route);
  if (route->kind == RouteKind::Landblock) {
    // The id's hexadecimal digits may come in either case; nothing else may differ.
    fuzz::check(target.substr(0, 17) == "/api/landblock/0x" && upper(target.substr(17)) == canonical.substr(17),
                "a landblock accepted under another spelling");
  } else if (route->kind == RouteKind::Scene) {
    fuzz::check(target.substr(0, 13) == "/api/scene/0x" && upper(target.substr(13)) == upper(canonical.substr(13)),
                "a scene accepted under another spelling");
    fuzz::check(target.ends_with(".glb"), "a scene accepted without its .glb");
  } else {
    fuzz::check(target == canonical, "a route accepted under another spelling");
  }
  if (route->kind == RouteKind::Tile) {
    const TileId& t = route->tile;
    fuzz::check(t.z >= 0 && t.z <= kMaxZoom, "a zoom outside 0..12");
    fuzz::check(t.x >= 0 && t.y >= 0 && t.x < (1 << t.z) && t.y < (1 << t.z), "a tile outside its zoom's grid");
  }
  for (const char c : target) fuzz::check(c != '%' && c != '?' && c != '\0', "an escape, a query or a NUL accepted");
  fuzz::check(target.find("..") == std::string_view::npos, "a dot segment accepted");
  return 0;
}
