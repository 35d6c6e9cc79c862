#include "world_source.hpp"

#include <cmath>

#include <fmt/format.h>

#include "marrowvale/bake/baked_world.hpp"
#include "marrowvale/scene/gltf_scene.hpp"
#include "marrowvale/world/world.hpp"
#include "lru.hpp"
#include "tile_picture.hpp"

namespace marrowvale::view {

namespace fs = std::filesystem;

namespace {

std::uint32_t tile_key(const TileId& t) {
  return static_cast<std::uint32_t>(t.z) << 24 | static_cast<std::uint32_t>(t.x) << 12 | static_cast<std::uint32_t>(t.y);
}

// Scenes share the tiles' budget, so they share their cache, under keys no tile has (a tile's
// zoom is at most kMaxZoom).
constexpr std::uint32_t kSceneKeyZoom = 0xFF;
static_assert(kMaxZoom < kSceneKeyZoom);
std::uint32_t scene_key(std::uint16_t id) { return kSceneKeyZoom << 24 | id; }

// Draws tiles from the World and the bake, keeping drawn tiles and read landblocks within the
// cache's budget. The World answers any number of threads at once, so landblocks are read, files
// parsed and tiles drawn in parallel.
class TileRenderer final : public WorldSource {
 public:
  TileRenderer(std::shared_ptr<SharedWorld> world, const WorldSourceOptions& options)
      : shared_(std::move(world)),
        world_(shared_->world),
        baked_(options.baked),
        listed_(65536, false),
        tiles_(options.cache_bytes / 2),
        summaries_(options.cache_bytes / 8 * 3),
        details_(options.cache_bytes / 8) {
    for (const std::uint16_t lb : options.listed) listed_[lb] = true;
  }

  Result<std::shared_ptr<const std::string>> tile_png(const TileId& t) override {
    const std::uint32_t key = tile_key(t);
    if (auto cached = tiles_.get(key)) return cached;
    auto inputs = gather(t);
    if (!inputs) return std::unexpected(std::move(inputs).error());
    auto png = draw_tile(*inputs);
    if (!png) return std::unexpected(std::move(png).error());
    auto shared = std::make_shared<const std::string>(std::move(*png));
    tiles_.put(key, shared, shared->capacity() + sizeof(std::string));
    return shared;
  }

  Result<std::shared_ptr<const std::string>> scene_glb(std::uint16_t id) override {
    const std::uint32_t key = scene_key(id);
    if (auto cached = tiles_.get(key)) return cached;
    // stravik-gltf's defaults; its warnings are facts the file itself shows (markers, missing
    // landblocks), so nothing is lost in leaving them out here.
    SceneOptions options;
    options.baked_name = "--baked";
    const std::vector<std::uint16_t> selection = scene_selection(id);
    auto scene = export_gltf_scene(world_, baked_, selection, options);
    if (!scene) return std::unexpected(std::move(scene).error());
    auto shared = std::make_shared<const std::string>(std::move(scene->glb));
    tiles_.put(key, shared, shared->capacity() + sizeof(std::string));
    return shared;
  }

  Result<double> disc_radius_metres(std::uint32_t obj_id, float scale) override {
    auto reach = model_reach(obj_id);
    if (!reach) return std::unexpected(std::move(reach).error());
    return *reach * std::fabs(static_cast<double>(scale));
  }

 private:
  Result<TileInputs> gather(const TileId& t) {
    TileInputs in;
    in.tile = t;
    in.lowest = world_.lowest_height();
    in.highest = world_.highest_height();
    in.span = landblocks_under(t);
    in.summaries.reserve(static_cast<std::size_t>(in.span.count()));
    for (int x = in.span.x_first; x <= in.span.x_last; ++x) {
      for (int y = in.span.y_first; y <= in.span.y_last; ++y) {
        auto s = summary(landblock_id(x, y));
        if (!s) return std::unexpected(std::move(s).error());
        in.summaries.push_back(std::move(*s));
      }
    }
    if (t.z < kDetailZoom) return in;
    const LandblockSpan discs = disc_landblocks(t, world_.max_reach());
    for (int x = discs.x_first; x <= discs.x_last; ++x) {
      for (int y = discs.y_first; y <= discs.y_last; ++y) {
        auto s = summary(landblock_id(x, y));
        if (!s) return std::unexpected(std::move(s).error());
        if (!(*s)->has_file || !(*s)->ground || (*s)->damage) continue;
        auto d = detail(landblock_id(x, y));
        if (!d) return std::unexpected(std::move(d).error());
        if (*d) in.details.emplace_back(std::move(*s), std::move(*d));
      }
    }
    return in;
  }

  fs::path placement_path(std::uint16_t id) const { return baked_ / placement_file_name(id); }

  // A model without a record reaches nowhere, as in the tiles; a read the system fails is no
  // answer at all.
  Result<double> model_reach(std::uint32_t obj_id) const {
    auto reach = world_.model_reach(obj_id);
    if (!reach && is_system_failure(reach.error())) return std::unexpected(std::move(reach).error());
    return reach.value_or(0.0);
  }

  // A read the system failed, with the file it was reading.
  static std::unexpected<Error> failed_read(Error e, std::uint16_t id) {
    return std::unexpected(std::move(e).context(fmt::format("read {}", placement_file_name(id))));
  }

  // The landblock's ground, and whether its placement file reads and how many lines it has.
  Result<std::shared_ptr<const LandblockSummary>> summary(std::uint16_t id) {
    if (!listed_[id]) {
      auto none = std::make_shared<LandblockSummary>();
      none->id = id;
      return none;
    }
    if (auto cached = summaries_.get(id)) return cached;
    auto s = std::make_shared<LandblockSummary>();
    s->id = id;
    s->has_file = true;
    // A terrain record that does not decode leaves the landblock without ground, like one that
    // is not there; the tile still shows everything else. A read the system failed says nothing
    // about the landblock, so nothing of it is kept: the tile fails and is drawn again when asked.
    auto ground = world_.landblock(id);
    if (!ground && is_system_failure(ground.error())) return std::unexpected(std::move(ground).error());
    if (ground) s->ground = std::move(*ground);
    auto reader = PlacementFileReader::open(placement_path(id));
    if (!reader) {
      if (is_system_failure(reader.error())) return failed_read(std::move(reader).error(), id);
      s->damage = reader.error().joined();
    } else {
      for (;;) {
        auto line = reader->next_checked_line();
        if (!line) {
          if (is_system_failure(line.error())) return failed_read(std::move(line).error(), id);
          s->damage = line.error().joined();
          break;
        }
        if (!*line) break;
        ++s->placements;
      }
    }
    summaries_.put(id, s, s->bytes());
    return s;
  }

  // The landblock's placements and each one's model reach; nothing when its file no longer reads.
  Result<std::shared_ptr<const LandblockDetail>> detail(std::uint16_t id) {
    if (auto cached = details_.get(id)) return cached;
    auto d = std::make_shared<LandblockDetail>();
    auto reader = PlacementFileReader::open(placement_path(id));
    if (!reader) {
      if (is_system_failure(reader.error())) return failed_read(std::move(reader).error(), id);
      return std::shared_ptr<const LandblockDetail>();
    }
    for (;;) {
      auto p = reader->next();
      if (!p) {
        if (is_system_failure(p.error())) return failed_read(std::move(p).error(), id);
        return std::shared_ptr<const LandblockDetail>();
      }
      if (!*p) break;
      d->placements.push_back(**p);
    }
    d->reach_m.reserve(d->placements.size());
    for (const SceneryPlacement& p : d->placements) {
      auto reach = model_reach(p.obj_id);
      if (!reach) return std::unexpected(std::move(reach).error());
      d->reach_m.push_back(*reach);
    }
    details_.put(id, d, d->bytes());
    return d;
  }

  std::shared_ptr<SharedWorld> shared_;
  const World& world_;
  fs::path baked_;
  std::vector<bool> listed_;
  ByteLru<std::uint32_t, std::string> tiles_;
  ByteLru<std::uint16_t, LandblockSummary> summaries_;
  ByteLru<std::uint16_t, LandblockDetail> details_;
};

}  // namespace

Result<std::shared_ptr<SharedWorld>> open_shared_world(const Manifest& manifest, const fs::path& dat_dir,
                                                       const fs::path& baked) {
  BakedWorldOptions world_options;
  world_options.baked_name = "--baked";
  world_options.dat_dir_name = "--dat-dir";
  auto world = open_baked_world(baked, manifest, dat_dir, world_options);
  if (!world) return std::unexpected(std::move(world).error());
  return std::shared_ptr<SharedWorld>(new SharedWorld{std::move(*world), manifest});
}

std::unique_ptr<WorldSource> make_world_source(std::shared_ptr<SharedWorld> world, const WorldSourceOptions& options) {
  return std::make_unique<TileRenderer>(std::move(world), options);
}

}  // namespace marrowvale::view
