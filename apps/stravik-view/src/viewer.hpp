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

#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/common/error.hpp"
#include "routes.hpp"
#include "tiles.hpp"

namespace marrowvale::view {

struct Reply {
  int status = 200;
  std::string_view content_type = "text/plain; charset=utf-8";
  std::shared_ptr<const std::string> body;
  // A tile: the identity of what it was drawn from, for the browser to revalidate against.
  std::string etag;
  // A 503: when to ask again, in seconds.
  int retry_after = 0;
};

// The largest body the API answers; a placement file that would make a longer one is refused with
// 413 and its size rather than read.
inline constexpr std::uint64_t kMaxApiReplyBytes = 4u << 20;

// What the viewer draws and measures the world with. Both calls are made from any worker thread
// at once; an implementation guards what it shares.
class WorldSource {
 public:
  virtual ~WorldSource() = default;
  // The PNG of tile `t`, the same bytes for the same tile every time.
  virtual Result<std::shared_ptr<const std::string>> tile_png(const TileId& t) = 0;
  // The radius of the disc a tile draws for a placement of model `obj_id` at `scale`, in metres.
  // Fails only when the system fails a read (kind io).
  virtual Result<double> disc_radius_metres(std::uint32_t obj_id, float scale) = 0;
  // The .glb of landblock `id` and its eight neighbours (those inside the world), the bytes
  // stravik-gltf writes for that 3 × 3 with its default options; the same bytes every time.
  virtual Result<std::shared_ptr<const std::string>> scene_glb(std::uint16_t id) = 0;
};

// The selection a scene shows: the rectangle from (x−1, y−1) to (x+1, y+1) around `id`, clipped
// to the world, x outer and y inner, as stravik-gltf reads "--landblocks 0xAAAA..0xBBBB".
std::vector<std::uint16_t> scene_selection(std::uint16_t id);

// A failure of the machine rather than a fact about the data: the system failed a read (kind
// io). Nothing of it is kept; the next request reads again.
bool is_system_failure(const Error& e);
// What such a failure answers: 503 while the machine is out of descriptors or memory, which
// passes, and 500 for any other (EIO, EACCES, …).
int status_of_system_failure(const Error& e);

// One state of the bake, and everything drawn from it. Ready, or `reason` says why tiles and the
// API answer 503 (a bake is writing the directory, its archives differ, it cannot be read).
struct BakeSnapshot {
  bool ready = false;
  // "writing" (a bake holds the directory or its manifest is not there yet), "changing" (a change
  // was seen and the bake is being read again) or "refused" (what a fresh start would refuse).
  std::string_view state = "changing";
  std::string reason;
  Manifest manifest;
  std::string manifest_sha256;
  // The landblocks with a placement file, ascending.
  std::vector<std::uint16_t> listed;
  // "\"…\"": a digest of the manifest and of each placement file's size and modification time.
  std::string etag;
  std::shared_ptr<WorldSource> world;
};

// Hands out the current snapshot; called from any thread.
class BakeSource {
 public:
  virtual ~BakeSource() = default;
  virtual std::shared_ptr<const BakeSnapshot> current() const = 0;
};

// The bodies of kAssets, read once at start-up so that no request reads the file system for them.
using AssetBodies = std::array<std::shared_ptr<const std::string>, kAssets.size()>;

inline constexpr std::string_view kLeafletDir = "/usr/share/javascript/leaflet";

// Reads every file of kAssets from `page_dir` (index.html, view.js, view.css, view3d.js),
// `leaflet_dir` (Debian's libjs-leaflet) and `three_dir` (the npm package three). Fails naming the
// first file that cannot be read.
Result<AssetBodies> load_assets(const std::filesystem::path& page_dir, const std::filesystem::path& leaflet_dir,
                                const std::filesystem::path& three_dir);

// The page's directory: `share/stravik/view` beside the installed command, else the source tree's
// copy the build was made from.
std::filesystem::path find_page_dir();
// three.js: `share/stravik/view/three` beside the installed command, else the source tree's
// node_modules/three (scripts/install-deps installs it).
std::filesystem::path find_three_dir();


class Viewer {
 public:
  Viewer(AssetBodies assets, const BakeSource& bake, std::filesystem::path baked);

  // The answer to an accepted route. `if_none_match`: the request's header, empty when absent.
  // Tiles and the API answer from one snapshot of the bake each, 503 while there is none to serve.
  Reply answer(const Route& route, std::string_view if_none_match);

 private:
  Reply tile(const BakeSnapshot& bake, const TileId& t, std::string_view if_none_match);
  // model/gltf-binary, revalidated against the bake like a tile.
  Reply scene(const BakeSnapshot& bake, std::uint16_t id, std::string_view if_none_match);
  // {"landblock":"0xXXYY","placements":[…],"disc_radius_m":[…]}: each element of `placements` is
  // the corresponding line of the placement file, byte for byte, one per line of the body;
  // `disc_radius_m` gives the radius of each one's disc in the tiles. 404 without a placement
  // file, 422 {"error":"{file}: line N: …"} for a damaged one, 413 for one too long to answer,
  // 503 or 500 when the system fails to read it (status_of_system_failure).
  Reply landblock(const BakeSnapshot& bake, std::uint16_t id);
  // The manifest's facts and where the baked landblocks lie.
  Reply bake_facts(const BakeSnapshot& bake);

  AssetBodies assets_;
  const BakeSource& bake_;
  std::filesystem::path baked_;
};

// `text` as the inside of a JSON string.
std::string json_escape(std::string_view text);

}  // namespace marrowvale::view
