/*
 * Decides what an HTTP request's text means, working on views of it and keeping no state between
 * calls. For a target, parse_route checks length and method, then the exact asset URLs, then the
 * prefixes whose remainder tile_path or landblock_id must accept to the last character.
 * split_absolute_form runs before it in the server, so a full URL is reduced to the path
 * parse_route expects. etag_matches and loopback_host judge header values on their own, the latter
 * reusing the strict decimal reader that also reads tile indexes.
 */
#include "routes.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace marrowvale::view {

namespace {

// A tile index: "0", or digits without a leading zero, at most `max`.
std::optional<int> index_at_most(std::string_view text, int max) {
  // Five digits hold the largest bound passed here, the port's 65535, and keep value at 99999 or
  // less, so the int cannot overflow before the comparison with max.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0x" and exactly four hexadecimal digits.
std::optional<std::uint16_t> landblock_id(std::string_view text) {
  // The prefix must be a lower-case x, but the digits may be of either case: 0xAB12 and 0xab12
  // give the same id.
  if (text.size() != 6 || !text.starts_with("0x")) return std::nullopt;
  unsigned value = 0;
  for (const char c : text.substr(2)) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(d);
  }
  return static_cast<std::uint16_t>(value);
}

// Splits off the text up to the next '/', or all of it when there is none.
std::string_view next_segment(std::string_view& rest) {
  // With no slash left, find gives npos, substr then takes the whole text, and rest becomes empty.
  const auto slash = rest.find('/');
  const std::string_view segment = rest.substr(0, slash);
  rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  return segment;
}

std::optional<TileId> tile_path(std::string_view rest) {
  const std::string_view z_text = next_segment(rest);
  const std::string_view x_text = next_segment(rest);
  // y takes everything that is left, so a further slash stays in it and fails the digit check.
  std::string_view y_text = rest;
  if (!y_text.ends_with(".png")) return std::nullopt;
  y_text.remove_suffix(4);
  const auto z = index_at_most(z_text, kMaxZoom);
  if (!z) return std::nullopt;
  // Zoom z has 2^z tiles a side: for 3/5/2.png last is 7, so x and y may run from 0 to 7. z has to
  // be accepted first, since it is the shift count.
  const int last = (1 << *z) - 1;
  const auto x = index_at_most(x_text, last);
  const auto y = index_at_most(y_text, last);
  if (!x || !y) return std::nullopt;
  return TileId{*z, *x, *y};
}

}  // namespace

std::expected<Route, int> parse_route(std::string_view method, std::string_view target) {
  if (target.size() > kMaxTargetBytes) return std::unexpected(414);
  if (method != "GET" && method != "HEAD") return std::unexpected(405);
  Route route;
  route.head = method == "HEAD";
  for (std::size_t i = 0; i < kAssets.size(); ++i) {
    if (target == kAssets[i].url) {
      route.kind = RouteKind::Asset;
      route.asset = i;
      return route;
    }
  }
  if (target == "/api/bake") {
    route.kind = RouteKind::Bake;
    return route;
  }
  constexpr std::string_view kTiles = "/tiles/";
  constexpr std::string_view kLandblock = "/api/landblock/";
  constexpr std::string_view kScene = "/api/scene/";
  constexpr std::string_view kGlb = ".glb";
  if (target.starts_with(kTiles)) {
    if (const auto tile = tile_path(target.substr(kTiles.size()))) {
      route.kind = RouteKind::Tile;
      route.tile = *tile;
      return route;
    }
  } else if (target.starts_with(kLandblock)) {
    if (const auto id = landblock_id(target.substr(kLandblock.size()))) {
      route.kind = RouteKind::Landblock;
      route.landblock = *id;
      return route;
    }
  } else if (target.starts_with(kScene) && target.ends_with(kGlb)) {
    // The prefix ends in a slash, which .glb does not contain, so the two cannot overlap and the
    // length never wraps below zero.
    if (const auto id = landblock_id(target.substr(kScene.size(), target.size() - kScene.size() - kGlb.size()))) {
      route.kind = RouteKind::Scene;
      route.landblock = *id;
      return route;
    }
  }
  // A known prefix with a malformed remainder falls through to here as well.
  return std::unexpected(404);
}

std::optional<AbsoluteForm> split_absolute_form(std::string_view target) {
  constexpr std::string_view kScheme = "http://";
  if (target.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(target[i])) != kScheme[i]) return std::nullopt;
  }
  target.remove_prefix(kScheme.size());
  const std::size_t path = std::min(target.find_first_of("/?#"), target.size());
  AbsoluteForm form{target.substr(0, path), target.substr(path)};
  if (form.origin.empty()) form.origin = "/";
  return form;
}

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
  while (!if_none_match.empty()) {
    const auto comma = if_none_match.find(',');
    std::string_view tag = if_none_match.substr(0, comma);
    if_none_match = comma == std::string_view::npos ? std::string_view{} : if_none_match.substr(comma + 1);
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    // The empty check keeps a blank list item, as between two commas, from matching an answer that
    // has no tag; * matches even then.
    if (tag == "*" || (!etag.empty() && tag == etag)) return true;
  }
  return false;
}

bool loopback_host(std::string_view host) {
  // The port, when there is one: digits after the last colon that follows any bracket.
  const auto colon = host.rfind(':');
  // In [::1] the last colon belongs to the address, while in [::1]:80 it follows the bracket and
  // starts a port.
  if (colon != std::string_view::npos && (host.find(']') == std::string_view::npos || colon > host.find(']'))) {
    if (!index_at_most(host.substr(colon + 1), 65535)) return false;
    host = host.substr(0, colon);
  }
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  host.remove_prefix(4);
  for (int part = 0; part < 3; ++part) {
    const auto dot = host.find('.');
    if ((part < 2) != (dot != std::string_view::npos)) return false;
    if (!index_at_most(host.substr(0, dot), 255)) return false;
    host = dot == std::string_view::npos ? std::string_view{} : host.substr(dot + 1);
  }
  return true;
}

}  // namespace marrowvale::view
