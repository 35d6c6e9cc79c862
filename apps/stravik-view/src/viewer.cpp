/*
 * Builds the server's replies as plain values. The page's files are read once at start-up and
 * answered from memory; the other routes take one bake snapshot, answer 503 if it is not ready,
 * and otherwise draw through its world, read a placement file or format its manifest. Failed reads
 * by the system become 503 or 500 according to errno, while damaged data gets a status of its own,
 * 422 on the JSON and scene routes. Requests leave the Viewer's members unchanged.
 */
#include "viewer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/baked/format.hpp"

namespace marrowvale::view {

namespace fs = std::filesystem;

namespace {

// No page file, Leaflet or three.js file is anywhere near this; a larger one is not what it claims to be.
constexpr std::uintmax_t kMaxAssetBytes = 4u << 20;

Result<std::shared_ptr<const std::string>> read_small_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return std::unexpected(Error(kind_of_errno(ec.value()), ec.message()).context(fmt::format("read {}", path.native())));
  // Checked before opening, since opening a FIFO could block and a directory has no bytes to read.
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
  // A stream that failed to open has its fail bit set without the end-of-file bit, so it becomes
  // an error here instead of an empty body.
  if (!in.good() && !in.eof()) return std::unexpected(Error(ErrorKind::Io, fmt::format("cannot read {}", path.native())));
  return text;
}

// The reply holds `type` as a view, so callers must pass text that outlives it, such as a literal.
Reply text_reply(int status, std::string text, std::string_view type = "text/plain; charset=utf-8") {
  return Reply{status, type, std::make_shared<const std::string>(std::move(text)), {}, 0};
}

// `what` is escaped here, so callers pass raw text; escaping it beforehand would double the
// backslashes.
Reply json_error(int status, std::string_view what) {
  return text_reply(status, fmt::format("{{\"error\":\"{}\"}}\n", json_escape(what)), "application/json");
}

// A 503 asks the client to come back in a moment; a 500 does not.
Reply with_retry(Reply r) {
  if (r.status == 503) r.retry_after = 1;
  return r;
}

}  // namespace

bool is_system_failure(const Error& e) { return e.kind() == ErrorKind::Io; }

int status_of_system_failure(const Error& e) {
  // EMFILE is the process's own descriptor limit and ENFILE the whole system's; either can clear
  // as other requests finish.
  switch (e.os_code()) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case EAGAIN:
      return 503;
    default:
      return 500;
  }
}

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
    // character in the test below.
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

Result<AssetBodies> load_assets(const fs::path& page_dir, const fs::path& leaflet_dir, const fs::path& three_dir) {
  AssetBodies bodies;
  for (std::size_t i = 0; i < kAssets.size(); ++i) {
    const Asset& a = kAssets[i];
    const fs::path& dir = a.origin == AssetOrigin::Page ? page_dir : a.origin == AssetOrigin::Leaflet ? leaflet_dir : three_dir;
    auto body = read_small_file(dir / a.file);
    if (!body) {
      const char* what = a.origin == AssetOrigin::Page      ? "the page's files"
                         : a.origin == AssetOrigin::Leaflet ? "Leaflet (Debian package libjs-leaflet)"
                                                            : "three.js (npm package three: scripts/install-deps)";
      return std::unexpected(std::move(body).error().context(fmt::format("load {} from {}", what, dir.native())));
    }
    // The index ties a body to its entry in kAssets; answer() uses the same index for the content
    // type and the body.
    bodies[i] = std::move(*body);
  }
  return bodies;
}

// Goes up two levels from the running binary: /usr/bin/stravik-view leads to
// /usr/share/stravik/view. The presence of index.html decides; if it is absent, or the link cannot
// be read, the compiled-in directory is returned unchecked and load_assets reports what is missing
// there.
fs::path find_page_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path().parent_path() / "share" / "stravik" / "view";
    if (fs::is_regular_file(installed / "index.html", ec)) return installed;
  }
  return MV_VIEW_WEB_DIR;
}

// Decided apart from find_page_dir, so an installed page can be combined with the source tree's
// three.js.
fs::path find_three_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path().parent_path() / "share" / "stravik" / "view" / "three";
    if (fs::is_regular_file(installed / "build" / "three.module.js", ec)) return installed;
  }
  return MV_VIEW_THREE_DIR;
}

// The high byte of an id is x and the low byte y. For 0x0005, x runs from 0 to 1 and y from 4 to
// 6, giving six ids instead of nine. The arithmetic is in int so that 0 - 1 is clipped rather than
// wrapping.
std::vector<std::uint16_t> scene_selection(std::uint16_t id) {
  const int cx = id >> 8, cy = id & 0xFF;
  std::vector<std::uint16_t> selection;
  for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, 255); ++x) {
    for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, 255); ++y) {
      selection.push_back(static_cast<std::uint16_t>(x << 8 | y));
    }
  }
  return selection;
}

// `bake` is kept by reference and must outlive the viewer.
Viewer::Viewer(AssetBodies assets, const BakeSource& bake, fs::path baked)
    : assets_(std::move(assets)), bake_(bake), baked_(std::move(baked)) {}

Reply Viewer::answer(const Route& route, std::string_view if_none_match) {
  // Answered before a snapshot is taken, so the page itself loads even while the bake is not
  // ready. The body is shared, not copied.
  if (route.kind == RouteKind::Asset) return Reply{200, kAssets[route.asset].content_type, assets_[route.asset], {}, 0};
  // One snapshot for the whole answer: whatever changes meanwhile, it is drawn from one bake.
  const auto bake = bake_.current();
  // A snapshot that is not ready need not have a world, so no route below may run before this
  // test.
  if (!bake->ready) {
    Reply r = text_reply(503, fmt::format("{{\"error\":\"{}\",\"state\":\"{}\"}}\n", json_escape(bake->reason), bake->state),
                         "application/json");
    r.retry_after = 1;
    return r;
  }
  switch (route.kind) {
    case RouteKind::Tile:
      return tile(*bake, route.tile, if_none_match);
    case RouteKind::Landblock:
      return landblock(*bake, route.landblock);
    case RouteKind::Bake:
      return bake_facts(*bake);
    case RouteKind::Scene:
      return scene(*bake, route.landblock, if_none_match);
    case RouteKind::Asset:
      break;
  }
  return text_reply(404, "not found\n");
}

Reply Viewer::tile(const BakeSnapshot& bake, const TileId& t, std::string_view if_none_match) {
  // The etag names the whole bake, not this tile, so every tile of a bake carries the same one.
  // Comparing it first spares the drawing when the browser's copy is still current.
  if (etag_matches(if_none_match, bake.etag)) return Reply{304, "image/png", std::make_shared<const std::string>(), bake.etag, 0};
  auto png = bake.world->tile_png(t);
  if (!png) {
    // Unlike the scene and landblock routes, a tile answers 500 for damaged data too; with_retry
    // then leaves the reply as it is.
    const int status = is_system_failure(png.error()) ? status_of_system_failure(png.error()) : 500;
    return with_retry(text_reply(status, png.error().joined() + "\n"));
  }
  return Reply{200, "image/png", std::move(*png), bake.etag, 0};
}

Reply Viewer::scene(const BakeSnapshot& bake, std::uint16_t id, std::string_view if_none_match) {
  constexpr std::string_view kGlbType = "model/gltf-binary";
  if (etag_matches(if_none_match, bake.etag)) return Reply{304, kGlbType, std::make_shared<const std::string>(), bake.etag, 0};
  auto glb = bake.world->scene_glb(id);
  // A system failure passes or is the machine's; anything else is a fact of the bake or the
  // archives (a damaged placement file, a terrain record that does not decode), as the landblock
  // route reports it.
  if (!glb) {
    const Error& e = glb.error();
    return is_system_failure(e) ? with_retry(json_error(status_of_system_failure(e), e.joined())) : json_error(422, e.joined());
  }
  return Reply{200, kGlbType, std::move(*glb), bake.etag, 0};
}

// Builds the answer in two strings during one pass over the file: `body` collects the lines and
// `radii` the numbers, because the radii follow the closed placements array. Any failure on the
// way discards both, so a partial list is never sent.
Reply Viewer::landblock(const BakeSnapshot& bake, std::uint16_t id) {
  const std::string file = placement_file_name(id);
  // The search needs `listed` in ascending order. The snapshot decides, not the disk: a file that
  // appeared since is still a 404.
  if (!std::binary_search(bake.listed.begin(), bake.listed.end(), id)) {
    return json_error(404, fmt::format("no placement file for landblock 0x{:04X}", id));
  }
  const auto too_long = [&](std::uint64_t size) {
    return json_error(413, fmt::format("{} is {} bytes: too long to answer here (at most {} bytes)", file, size, kMaxApiReplyBytes));
  };
  // A file within the bound whose answer is not: the answer adds each line's disc radius.
  const auto answer_too_long = [&](std::uint64_t size) {
    return json_error(413, fmt::format("{} is {} bytes, and its answer with each placement's disc radius would be longer "
                                       "than the {} bytes answered here",
                                       file, size, kMaxApiReplyBytes));
  };
  const auto unreadable = [&](const Error& e) {
    const std::string what = fmt::format("{}: {}", file, e.joined());
    return is_system_failure(e) ? with_retry(json_error(status_of_system_failure(e), what)) : json_error(422, what);
  };
  // Refused before it is read: the answer would hold every byte of it and more.
  std::error_code ec;
  const std::uint64_t size = fs::file_size(baked_ / file, ec);
  // On failure file_size returns the largest integer, so `ec` must be tested first; the open below
  // then reports the actual error.
  if (!ec && size > kMaxApiReplyBytes) return too_long(size);
  auto reader = PlacementFileReader::open(baked_ / file);
  if (!reader) return unreadable(reader.error());

  std::string body = fmt::format("{{\"landblock\":\"0x{:04X}\",\"placements\":[", id);
  std::string radii;
  // The file's bytes read so far: a file that grew since it was measured is held to the same bound.
  std::uint64_t read = 0;
  // Picks the message: the file itself is past the bound, or only the answer made from it is.
  const auto over = [&] { return read > kMaxApiReplyBytes ? too_long(read) : answer_too_long(std::max(size, read)); };
  for (bool first = true;; first = false) {
    auto line = reader->next_line();
    if (!line) return unreadable(line.error());
    if (!*line) break;
    // Parsed to validate the line and to get the model and scale; the answer carries the original
    // text, so its numbers are not reformatted.
    auto p = parse_placement_line(**line);
    if (!p) return json_error(422, fmt::format("{}: line {}: {}", file, reader->line_number(), p.error()));
    body += first ? "\n" : ",\n";
    body += **line;
    // The added one counts the newline that ended the line.
    read += (*line)->size() + 1;
    if (!first) radii += ',';
    auto radius = bake.world->disc_radius_metres(p->obj_id, p->scale);
    // Only a failed read by the system gets here, so this answers 503 or 500 and not 422.
    if (!radius) return unreadable(radius.error());
    radii += fmt::format("{:.3f}", *radius);
    // Checked after every placement, so a file that keeps growing cannot make the strings grow
    // without limit.
    if (body.size() + radii.size() > kMaxApiReplyBytes) return over();
  }
  body += "\n],\"disc_radius_m\":[";
  body += radii;
  body += "]}\n";
  // The closing text and the radii's header were added after the loop's last check, so the
  // finished body is measured once more.
  if (body.size() > kMaxApiReplyBytes) return over();
  return text_reply(200, std::move(body), "application/json");
}

Reply Viewer::bake_facts(const BakeSnapshot& bake) {
  const Manifest& m = bake.manifest;
  // The order must match kArchiveFiles, since the loop below pairs names and hashes by index.
  const std::array<const std::string*, 3> hashes{&m.archives.portal, &m.archives.cell, &m.archives.local};
  std::string archives;
  for (std::size_t i = 0; i < kArchiveFiles.size(); ++i) {
    archives += fmt::format("{}\"{}\":\"{}\"", i == 0 ? "" : ",", kArchiveFiles[i].file_name, *hashes[i]);
  }
  // The rectangle of landblocks that have a placement file, for the page to open on.
  std::string extent = "null";
  if (!bake.listed.empty()) {
    // The ends start reversed so that the first id sets all four: 0x0A14 alone gives x from 10 to
    // 10 and y from 20 to 20.
    int x_first = 255, x_last = 0, y_first = 255, y_last = 0;
    for (const std::uint16_t id : bake.listed) {
      const int x = id >> 8, y = id & 0xFF;
      x_first = std::min(x_first, x);
      x_last = std::max(x_last, x);
      y_first = std::min(y_first, y);
      y_last = std::max(y_last, y);
    }
    extent = fmt::format("{{\"x_first\":{},\"x_last\":{},\"y_first\":{},\"y_last\":{}}}", x_first, x_last, y_first, y_last);
  }
  // `archives` and `extent` are already JSON and go in as they are. The etag includes its own
  // quotation marks, so unescaped it would end the string early.
  return text_reply(200,
                    fmt::format("{{\"mode\":\"{}\",\"region_did\":\"0x{:08X}\",\"baked\":{},\"skipped\":{},"
                                "\"tool_version\":\"{}\",\"archives\":{{{}}},\"manifest_sha256\":\"{}\","
                                "\"landblocks\":{},\"extent\":{},\"etag\":\"{}\"}}\n",
                                to_string(m.mode), m.region_did, m.baked, m.skipped, json_escape(m.tool_version), archives,
                                bake.manifest_sha256, bake.listed.size(), extent, json_escape(bake.etag)),
                    "application/json");
}

}  // namespace marrowvale::view
