#pragma once

// What the server answers, as plain values: each route is a function from its parsed parameters
// to a Reply. Nothing here knows about sockets; the HTTP glue lives in server.hpp.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "marrowvale/common/error.hpp"
#include "routes.hpp"
#include "tiles.hpp"

namespace marrowvale::view {

struct Reply {
  int status = 200;
  std::string_view content_type = "text/plain; charset=utf-8";
  std::shared_ptr<const std::string> body;
  // A tile: carries the bake's ETag and may be kept by the browser.
  bool cacheable = false;
};

// What the viewer draws and measures the world with. Both calls are made from any worker thread
// at once; an implementation guards what it shares.
class WorldSource {
 public:
  virtual ~WorldSource() = default;
  // The PNG of tile `t`, the same bytes for the same tile every time.
  virtual Result<std::shared_ptr<const std::string>> tile_png(const TileId& t) = 0;
  // The radius of the disc a tile draws for a placement of model `obj_id` at `scale`, in metres.
  virtual double disc_radius_metres(std::uint32_t obj_id, float scale) = 0;
};

// The bodies of kAssets, read once at start-up so that no request reads the file system for them.
using AssetBodies = std::array<std::shared_ptr<const std::string>, kAssets.size()>;

inline constexpr std::string_view kLeafletDir = "/usr/share/javascript/leaflet";

// Reads every file of kAssets from `page_dir` (index.html, view.js, view.css) and `leaflet_dir`
// (Debian's libjs-leaflet). Fails naming the first file that cannot be read.
Result<AssetBodies> load_assets(const std::filesystem::path& page_dir, const std::filesystem::path& leaflet_dir);

// The page's directory: `share/stravik/view` beside the installed command, else the source tree's
// copy the build was made from.
std::filesystem::path find_page_dir();


class Viewer {
 public:
  // `listed`: the landblocks with a placement file in `baked`, ascending.
  Viewer(AssetBodies assets, WorldSource& world, std::filesystem::path baked, std::vector<std::uint16_t> listed,
         std::string etag);

  const std::string& etag() const { return etag_; }
  std::size_t landblock_count() const { return listed_.size(); }

  // The answer to an accepted route. `if_none_match`: the request's header, empty when absent.
  Reply answer(const Route& route, std::string_view if_none_match);

  // {"landblock":"0xXXYY","placements":[…],"disc_radius_m":[…]}: each element of `placements` is
  // the corresponding line of the placement file, byte for byte, one per line of the body;
  // `disc_radius_m` gives the radius of each one's disc in the tiles. 404 without a placement
  // file, 422 {"error":"{file}: line N: …"} for a damaged one.
  Reply landblock(std::uint16_t id);

 private:
  Reply tile(const TileId& t, std::string_view if_none_match);

  AssetBodies assets_;
  WorldSource& world_;
  std::filesystem::path baked_;
  std::vector<std::uint16_t> listed_;
  std::string etag_;
};

// `text` as the inside of a JSON string.
std::string json_escape(std::string_view text);

}  // namespace marrowvale::view
