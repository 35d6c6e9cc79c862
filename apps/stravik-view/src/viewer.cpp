#include "viewer.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "marrowvale/baked/baked_dir.hpp"

namespace marrowvale::view {

namespace fs = std::filesystem;

namespace {

// No page file or Leaflet file is anywhere near this; a larger one is not what it claims to be.
constexpr std::uintmax_t kMaxAssetBytes = 4u << 20;

Result<std::shared_ptr<const std::string>> read_small_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return std::unexpected(Error(kind_of_errno(ec.value()), ec.message()).context(fmt::format("read {}", path.native())));
  if (!fs::is_regular_file(status)) {
    return std::unexpected(Error(ErrorKind::InvalidArgument, fmt::format("{} is not a regular file", path.native())));
  }
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxAssetBytes) {
    return std::unexpected(
        Error(ErrorKind::InvalidArgument, fmt::format("{}: not a file of at most {} bytes", path.native(), kMaxAssetBytes)));
  }
  std::ifstream in(path, std::ios::binary);
  auto text = std::make_shared<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return std::unexpected(Error(ErrorKind::Io, fmt::format("cannot read {}", path.native())));
  return text;
}

Reply text_reply(int status, std::string text, std::string_view type = "text/plain; charset=utf-8") {
  return Reply{status, type, std::make_shared<const std::string>(std::move(text)), false};
}

Reply json_error(int status, std::string_view what) {
  return text_reply(status, fmt::format("{{\"error\":\"{}\"}}\n", json_escape(what)), "application/json");
}

}  // namespace

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      out += fmt::format("\\u{:04x}", u);
    } else {
      out += c;
    }
  }
  return out;
}

Result<AssetBodies> load_assets(const fs::path& page_dir, const fs::path& leaflet_dir) {
  AssetBodies bodies;
  for (std::size_t i = 0; i < kAssets.size(); ++i) {
    const Asset& a = kAssets[i];
    const fs::path& dir = a.origin == AssetOrigin::Page ? page_dir : leaflet_dir;
    auto body = read_small_file(dir / a.file);
    if (!body) {
      const char* what = a.origin == AssetOrigin::Page ? "the page's files" : "Leaflet (Debian package libjs-leaflet)";
      return std::unexpected(std::move(body).error().context(fmt::format("load {} from {}", what, dir.native())));
    }
    bodies[i] = std::move(*body);
  }
  return bodies;
}

fs::path find_page_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path().parent_path() / "share" / "stravik" / "view";
    if (fs::is_regular_file(installed / "index.html", ec)) return installed;
  }
  return MV_VIEW_WEB_DIR;
}

Viewer::Viewer(AssetBodies assets, WorldSource& world, fs::path baked, std::vector<std::uint16_t> listed,
               std::string etag)
    : assets_(std::move(assets)), world_(world), baked_(std::move(baked)), listed_(std::move(listed)), etag_(std::move(etag)) {}

Reply Viewer::answer(const Route& route, std::string_view if_none_match) {
  switch (route.kind) {
    case RouteKind::Asset:
      return Reply{200, kAssets[route.asset].content_type, assets_[route.asset], false};
    case RouteKind::Tile:
      return tile(route.tile, if_none_match);
    case RouteKind::Landblock:
      return landblock(route.landblock);
  }
  return text_reply(404, "not found\n");
}

Reply Viewer::tile(const TileId& t, std::string_view if_none_match) {
  if (if_none_match == etag_) return Reply{304, "image/png", std::make_shared<const std::string>(), true};
  auto png = world_.tile_png(t);
  if (!png) return text_reply(500, png.error().joined() + "\n");
  return Reply{200, "image/png", std::move(*png), true};
}

Reply Viewer::landblock(std::uint16_t id) {
  const std::string file = placement_file_name(id);
  if (!std::binary_search(listed_.begin(), listed_.end(), id)) {
    return json_error(404, fmt::format("no placement file for landblock 0x{:04X}", id));
  }
  auto reader = PlacementFileReader::open(baked_ / file);
  if (!reader) return json_error(422, fmt::format("{}: {}", file, reader.error().joined()));

  std::string body = fmt::format("{{\"landblock\":\"0x{:04X}\",\"placements\":[", id);
  std::string radii;
  for (bool first = true;; first = false) {
    auto line = reader->next_line();
    if (!line) return json_error(422, fmt::format("{}: {}", file, line.error().joined()));
    if (!*line) break;
    auto p = parse_placement_line(**line);
    if (!p) return json_error(422, fmt::format("{}: line {}: {}", file, reader->line_number(), p.error()));
    body += first ? "\n" : ",\n";
    body += **line;
    if (!first) radii += ',';
    radii += fmt::format("{:.3f}", world_.disc_radius_metres(p->obj_id, p->scale));
  }
  body += "\n],\"disc_radius_m\":[";
  body += radii;
  body += "]}\n";
  return text_reply(200, std::move(body), "application/json");
}

}  // namespace marrowvale::view
