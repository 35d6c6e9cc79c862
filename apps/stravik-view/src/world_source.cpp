#include "world_source.hpp"

#include <mutex>

#include <fmt/format.h>

#include "png.hpp"
#include "session.hpp"

namespace marrowvale::view {

namespace fs = std::filesystem;

namespace {

Result<void> check_same_archives(const Manifest& manifest, const DatDirCheck& dats, const fs::path& baked,
                                 const fs::path& dat_dir) {
  struct Pair {
    const char* name;
    const std::string& baked;
    const std::string& here;
  };
  const Pair pairs[] = {{"client_portal.dat", manifest.archives.portal, dats.portal_hash},
                        {"client_cell_1.dat", manifest.archives.cell, dats.cell_hash},
                        {"client_local_English.dat", manifest.archives.local, dats.local_hash}};
  std::vector<std::string> differ;
  for (const Pair& p : pairs) {
    if (p.baked != p.here) {
      differ.push_back(fmt::format("{} differs: the bake was made from SHA-256 {}, --dat-dir has {}", p.name, p.baked, p.here));
    }
  }
  if (differ.empty()) return {};
  Error error(differ.back());
  for (auto it = differ.rbegin() + 1; it != differ.rend(); ++it) error = std::move(error).context(*it);
  return std::unexpected(std::move(error).context(
      fmt::format("--baked `{}` was not baked from the archives in --dat-dir `{}`", baked.native(), dat_dir.native())));
}

// Stands in until the drawing is shared with stravik-map: every tile neutral grey.
class GreyWorld final : public WorldSource {
 public:
  explicit GreyWorld(BakeSession session) : session_(std::move(session)) {}

  Result<std::shared_ptr<const std::string>> tile_png(const TileId&) override {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kTilePx, kTilePx);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 72 / 255.0, 72 / 255.0, 80 / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    auto png = std::make_shared<const std::string>(encode_png(s));
    cairo_surface_destroy(s);
    return png;
  }
  double disc_radius_metres(std::uint32_t, float scale) override { return scale; }

 private:
  std::mutex mutex_;
  BakeSession session_;
};

}  // namespace

Result<std::unique_ptr<WorldSource>> open_world_source(const Manifest& manifest, WorldSourceOptions options) {
  auto session = BakeSession::open(options.dat_dir, manifest.region_did, manifest.mode);
  if (!session) return std::unexpected(std::move(session).error());
  if (auto same = check_same_archives(manifest, session->dats(), options.baked, options.dat_dir); !same) {
    return std::unexpected(std::move(same).error());
  }
  return std::make_unique<GreyWorld>(std::move(*session));
}

}  // namespace marrowvale::view
