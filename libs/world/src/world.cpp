/*
 * Answers queries about an opened world: ground, objects, scenery, model meshes and how far models
 * reach from their origin. Landblock queries borrow a set of lookups from a pool, run the bake
 * session's steps with them and give them back, so several threads can ask at once. Results that
 * hold for the whole world are worked out on first use and kept in the shared state, each under
 * its own mutex or once flag. A failed read is handed to the caller and not remembered, so a later
 * call can succeed.
 */
#include "marrowvale/world/world.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "marrowvale/dat/error.hpp"
#include "marrowvale/dat/gfx_obj.hpp"
#include "marrowvale/dat/setup_model.hpp"
#include "marrowvale/stravik/height.hpp"
#include "marrowvale/world/session.hpp"
#include "model_mesh.hpp"
#include "preflight.hpp"

namespace marrowvale {

namespace {

// Bits 0..1 of a terrain word are its road bits.
constexpr std::uint16_t kRoadBits = 0x3;

constexpr std::uint32_t kGfxObjClass = 0x01;
constexpr std::uint32_t kSetupModelClass = 0x02;

// A model record decoded; not-found, damaged or io as the archive answers.
template <class Record>
Result<Record> fetch_record(const DatDatabase& portal, std::uint32_t id, std::string_view name) {
  auto bytes = portal.get_file(id);
  if (!bytes) {
    // Absence gets its own NotFound error so that callers can tell it from a damaged record or a
    // failed read; model_mesh decides by that kind what it may remember.
    if (bytes.error().get<DatError::NotFound>() != nullptr) {
      return std::unexpected(Error(ErrorKind::NotFound, fmt::format("{} 0x{:08X} is not in portal.dat", name, id)));
    }
    return std::unexpected(to_error(bytes.error()).context(fmt::format("fetch {} 0x{:08X} from portal.dat", name, id)));
  }
  Cursor cursor(*bytes);
  auto record = Record::unpack(cursor);
  if (!record) {
    return std::unexpected(to_error(DatError(std::move(record).error())).context(fmt::format("parse {} 0x{:08X}", name, id)));
  }
  return std::move(*record);
}

// The top byte of the id picks the decoder: 0x01000001 is read as a GfxObj and 0x02000001 as a
// SetupModel. Other classes are NotFound without touching the archive.
Result<ModelMesh> assemble_model(const DatDatabase& portal, std::uint32_t model_id) {
  switch (model_id >> 24) {
    case kGfxObjClass: {
      auto gfx = fetch_record<GfxObj>(portal, model_id, "GfxObj");
      if (!gfx) return std::unexpected(std::move(gfx).error());
      return gfx_obj_mesh(*gfx);
    }
    case kSetupModelClass: {
      auto setup = fetch_record<SetupModel>(portal, model_id, "SetupModel");
      if (!setup) return std::unexpected(std::move(setup).error());
      // One slot is reused for each part, so the pointer handed to setup_mesh is good only until
      // it asks for the next part. It is declared outside the lambda so that it outlives each
      // call.
      GfxObj part;
      return setup_mesh(*setup, [&](std::uint32_t id) -> Result<const GfxObj*> {
        auto gfx = fetch_record<GfxObj>(portal, id, "GfxObj");
        if (!gfx) return std::unexpected(std::move(gfx).error());
        part = std::move(*gfx);
        return &part;
      });
    }
    default:
      return std::unexpected(Error(ErrorKind::NotFound,
                                   fmt::format("0x{:08X} is not a model: its class is neither 0x01 nor 0x02", model_id)));
  }
}

}  // namespace

std::string missing_terrain_warning(std::uint16_t id) {
  return fmt::format("LB 0x{:04X}: CellLandblock 0x{:08X} not in cell.dat — skipping", id, terrain_record_id(id));
}

std::string_view to_string(CellSplit split) { return split == CellSplit::SwNe ? "sw-ne" : "se-nw"; }

std::optional<LocalPoint> local_point(double x, double y) {
  constexpr double kSide = kLandblockMetres;
  constexpr double kWorld = kSide * kWorldLandblocksPerSide;
  // Written as a negated test so that NaN, which fails every comparison, is refused too and does
  // not reach the cast to int.
  if (!(x >= 0 && x <= kWorld && y >= 0 && y <= kWorld)) return std::nullopt;
  // The world's own far edges belong to the last landblock, the only one that has them.
  const auto index = [](double v) { return static_cast<int>(std::min(std::floor(v / kSide), kWorldLandblocksPerSide - 1.0)); };
  // At x = 2.5 sides the index is 2 and the local x is half a side. At x = kWorld the division
  // gives the landblock count, the minimum lowers it by one, and the local x comes out as a full
  // side, so local coordinates can equal kLandblockMetres.
  const int lx = index(x);
  const int ly = index(y);
  return LocalPoint{landblock_id(static_cast<std::uint8_t>(lx), static_cast<std::uint8_t>(ly)), x - kSide * lx,
                    y - kSide * ly};
}

bool Landblock::is_road(unsigned cx, unsigned cy) const {
  return cx < 8 && cy < 8 && (terrain_words[8 * cx + cy] & kRoadBits) != 0;
}

unsigned Landblock::road_cells() const {
  unsigned n = 0;
  for (unsigned cx = 0; cx < 8; ++cx) {
    for (unsigned cy = 0; cy < 8; ++cy) n += is_road(cx, cy) ? 1 : 0;
  }
  return n;
}

std::array<float, 2> Landblock::height_range() const {
  const auto [lo, hi] = std::minmax_element(heights.begin(), heights.end());
  return {*lo, *hi};
}

// The surface follows the bake mode: bilinear for strict, the cells' triangle planes otherwise.
// Only the latter needs the landblock id.
float Landblock::ground_height(float x, float y) const {
  return mode == BakeMode::Strict ? bilinear_height_from_grid(heights, x, y)
                                  : triangle_plane_height_from_grid(heights, id, x, y);
}

void Landblock::ground_heights(std::span<const float> xs, std::span<const float> ys, std::span<float> out,
                               std::size_t out_stride) const {
  // Leaving early also keeps ys.size() - 1 below from wrapping round when ys is empty. The output
  // has one row per y, out_stride floats apart, and the last row needs only xs.size(): 3 xs, 2 ys
  // and a stride of 4 need 7 floats. When the check fails, nothing is written and no error is
  // given.
  if (xs.empty() || ys.empty()) return;
  // A caller's short buffer or stride must not become a write past its end.
  if (out_stride < xs.size() || out.size() < (ys.size() - 1) * out_stride + xs.size()) return;
  if (mode == BakeMode::Strict) {
    bilinear_heights_on_grid(heights, xs, ys, out, out_stride);
  } else {
    triangle_plane_heights_on_grid(heights, id, xs, ys, out, out_stride);
  }
}

Result<ArchiveHashes> check_archive_dir(const std::filesystem::path& dat_dir, std::string_view name) {
  auto dats = check_dat_dir(dat_dir, name);
  if (!dats) return std::unexpected(std::move(dats).error());
  // Hashing is on in the default options used above, so a successful check carries the hashes.
  return std::move(*dats->hashes);
}

struct World::State {
  State(BakeSession s, std::filesystem::path dir) : session(std::move(s)), dat_dir(std::move(dir)) {
    const auto& table = session.region().land_height_table;
    const auto [lo, hi] = std::minmax_element(table.begin(), table.end());
    lowest = *lo;
    highest = *hi;
    hashes = session.dats().hashes;
  }
  // Declared before idle_lookups on purpose: members are destroyed in reverse order, so the pooled
  // lookups go before the session whose archives and caches they refer to.
  BakeSession session;
  std::filesystem::path dat_dir;
  float lowest = 0;
  float highest = 0;

  std::mutex hashes_mutex;
  // Copied from the session when it hashed at opening; otherwise empty until World::hashes fills
  // it.
  std::optional<ArchiveHashes> hashes;

  std::mutex reach_mutex;
  // Horizontal reach by model id, before any scaling, filled by model_reach.
  std::unordered_map<std::uint32_t, double> reach;

  std::once_flag landblocks_once;
  std::vector<std::uint16_t> landblocks;

  std::mutex max_reach_mutex;
  std::optional<double> max_reach;

  // Held while a model is assembled, so that each is assembled once however many threads want it.
  std::mutex models_mutex;
  // Holds failures as well as meshes, so a model known to be absent or damaged is not read again.
  std::unordered_map<std::uint32_t, Result<std::shared_ptr<const ModelMesh>>> models;

  // Lookups kept between calls, one per thread that is asking right now at most: a call borrows
  // one and gives it back, so the records it met stay at hand for the next call without a lock
  // per record, and as many exist as threads ever asked at once.
  std::mutex lookups_mutex;
  std::vector<std::unique_ptr<CachedLookups>> idle_lookups;

  class Lease {
   public:
    // The lock covers only the pool itself. The lookups are then used without it, so a thread may
    // hold two leases at once, as max_reach does when it calls model_reach.
    explicit Lease(State& s) : state_(s) {
      {
        const std::lock_guard lock(s.lookups_mutex);
        if (!s.idle_lookups.empty()) {
          lookups_ = std::move(s.idle_lookups.back());
          s.idle_lookups.pop_back();
        }
      }
      if (!lookups_) lookups_ = std::make_unique<CachedLookups>(s.session.make_lookups());
    }
    ~Lease() {
      // A failure belongs to the call that met it; the next borrower starts complete.
      lookups_->take_failure();
      const std::lock_guard lock(state_.lookups_mutex);
      state_.idle_lookups.push_back(std::move(lookups_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CachedLookups& operator*() { return *lookups_; }

   private:
    State& state_;
    std::unique_ptr<CachedLookups> lookups_;
  };
};

World::World(std::unique_ptr<State> state) : state_(std::move(state)) {}
World::World(World&&) noexcept = default;
World& World::operator=(World&&) noexcept = default;
World::~World() = default;

Result<World> World::open(const std::filesystem::path& dat_dir, WorldOptions options) {
  auto session = BakeSession::open(dat_dir, options);
  if (!session) return std::unexpected(std::move(session).error());
  return World(std::make_unique<State>(std::move(*session), dat_dir));
}

// Nothing means the archive has no terrain record for this id. A record that is there but cannot
// be fetched or decoded is an error, because Damaged is asked for and not Skip.
Result<std::optional<Landblock>> World::landblock(std::uint16_t id) const {
  State::Lease lookups(*state_);
  auto records = state_->session.load(id, BakeSession::FetchFailure::Damaged, *lookups);
  if (!records) return std::unexpected(std::move(records).error());
  if (!*records) return std::nullopt;
  LandblockRecords& r = **records;
  Landblock out;
  out.id = id;
  out.mode = state_->session.mode();
  out.heights = vertex_heights(state_->session.region(), r.terrain);
  out.terrain_words = r.terrain.terrain;
  for (int cx = 0; cx < 8; ++cx) {
    for (int cy = 0; cy < 8; ++cy) {
      // A cut from the north-west corner ends at the south-east one, hence SeNw. Cells are stored
      // with cy running fastest, so cell (2, 3) is entry 19.
      out.splits[static_cast<std::size_t>(8 * cx + cy)] =
          cell_cut_from_north_west(id, cx, cy) ? CellSplit::SeNw : CellSplit::SwNe;
    }
  }
  out.buildings = std::move(r.footprints);
  return out;
}

Result<LandblockObjects> World::objects(std::uint16_t id) const {
  State::Lease lookups(*state_);
  return state_->session.objects(id, *lookups);
}

// Loading and placing share one lease, so records and meshes met while loading are at hand for the
// placing.
Result<std::optional<std::vector<SceneryPlacement>>> World::placements(std::uint16_t id) const {
  State::Lease lookups(*state_);
  auto records = state_->session.load(id, BakeSession::FetchFailure::Damaged, *lookups);
  if (!records) return std::unexpected(std::move(records).error());
  if (!*records) return std::nullopt;
  auto placed = state_->session.place(**records, *lookups);
  if (!placed) return std::unexpected(std::move(placed).error());
  return std::move(*placed);
}

// Built from the cell archive's entry list alone, without reading the records, so a listed
// landblock can still fail to load. The list is sorted once and not changed afterwards, which lets
// callers share the reference for as long as this world's state lives.
const std::vector<std::uint16_t>& World::landblocks() const {
  std::call_once(state_->landblocks_once, [&] {
    std::vector<std::uint16_t>& out = state_->landblocks;
    for (const DatFileEntry& e : state_->session.dats().cell.entries()) {
      if (const auto lb = terrain_record_landblock(e.id)) out.push_back(*lb);
    }
    std::sort(out.begin(), out.end());
  });
  return state_->landblocks;
}

Result<double> World::model_reach(std::uint32_t obj_id) const {
  {
    const std::lock_guard lock(state_->reach_mutex);
    if (const auto it = state_->reach.find(obj_id); it != state_->reach.end()) return it->second;
  }
  // Absence has to be settled here, since further down a null mesh without a failure counts as a
  // reach of 0.
  if (!state_->session.dats().portal.entries().contains(obj_id)) {
    return std::unexpected(Error(ErrorKind::NotFound, fmt::format("model 0x{:08X} is not in portal.dat", obj_id)));
  }
  double reach = 0;
  State::Lease lookups(*state_);
  const MeshFootprint* mesh = (*lookups).mesh(obj_id);
  if (auto failure = (*lookups).take_failure()) return std::unexpected(std::move(*failure));
  if (mesh != nullptr) {
    for (const Vector3& v : mesh->vertices()) {
      // Height is left out: a vertex at (3, 4, 10) has a reach of 5. Non-finite vertices are
      // skipped so that one bad coordinate cannot spoil the maximum.
      const double r = std::hypot(static_cast<double>(v.x), static_cast<double>(v.y));
      if (std::isfinite(r)) reach = std::max(reach, r);
    }
  }
  // The lock was free during the work, so two threads may have measured the same model. Both get
  // the same number, and emplace keeps the first.
  const std::lock_guard lock(state_->reach_mutex);
  state_->reach.emplace(obj_id, reach);
  return reach;
}

// The mesh is shared with the cache, so callers get the same const object and may keep it after
// this call. The lock is held through assembly, which makes requests for other models wait too.
Result<std::shared_ptr<const ModelMesh>> World::model_mesh(std::uint32_t model_id) const {
  const std::lock_guard lock(state_->models_mutex);
  if (const auto it = state_->models.find(model_id); it != state_->models.end()) return it->second;
  auto mesh = assemble_model(state_->session.dats().portal, model_id);
  if (!mesh) {
    // A failed read says nothing about the model; absence and damage are facts to remember.
    if (mesh.error().kind() == ErrorKind::Io) return std::unexpected(std::move(mesh).error());
    Result<std::shared_ptr<const ModelMesh>> failed = std::unexpected(std::move(mesh).error());
    return state_->models.emplace(model_id, std::move(failed)).first->second;
  }
  Result<std::shared_ptr<const ModelMesh>> made = std::make_shared<const ModelMesh>(std::move(*mesh));
  return state_->models.emplace(model_id, std::move(made)).first->second;
}

// Takes the largest scaled reach over every object template of every scene the region lists, or 0
// if it has no scene section. The mutex stays held while model_reach takes its own locks, so code
// under those locks must not call back into this method.
double World::max_reach() const {
  const std::lock_guard once(state_->max_reach_mutex);
  if (state_->max_reach) return *state_->max_reach;
  const Region& region = state_->session.region();
  double most = 0;
  bool complete = true;
  if (region.scene) {
    State::Lease lease(*state_);
    CachedLookups& lookups = *lease;
    for (const SceneType& type : region.scene->scene_types) {
      for (const std::uint32_t scene_id : type.scenes) {
        const SceneTemplates* scene = lookups.scene(scene_id);
        // Taking the failure also clears it, so it is not counted again for the next scene. The
        // walk goes on and still gives the best bound it can.
        if (lookups.take_failure()) complete = false;
        if (scene == nullptr) continue;
        for (const ObjectDesc& t : scene->objects()) {
          auto reach = model_reach(t.obj_id);
          // Only a failed read leaves the bound open. A model that is absent or damaged adds
          // nothing now and would add nothing on the next call.
          if (!reach && reach.error().kind() == ErrorKind::Io) complete = false;
          if (!reach || *reach == 0) continue;
          // A drawn scale lies between the two, up to the rounding of its last step to float.
          const double scale = std::max(std::fabs(double{t.min_scale}), std::fabs(double{t.max_scale}));
          // The small factor covers that rounding: a reach of 5 with scales from 0.8 to 1.2 gives
          // 6.000006, not 6.
          most = std::max(most, *reach * scale * (1 + 1e-6));
        }
      }
    }
  }
  // A bound that missed a model because a read failed is the best known now, not the bound: the
  // next call works it out again.
  if (complete) state_->max_reach = most;
  return most;
}

// An index past the end gives nothing. The view points into the region's own text, so it must not
// outlive this world's state.
std::optional<std::string_view> World::terrain_type_name(unsigned index) const {
  const auto& types = state_->session.region().terrain.terrain_types;
  if (index >= types.size()) return std::nullopt;
  return std::string_view(types[index].name);
}

std::vector<std::string_view> World::terrain_type_names() const {
  std::vector<std::string_view> out;
  for (const TerrainType& t : state_->session.region().terrain.terrain_types) out.emplace_back(t.name);
  return out;
}

float World::lowest_height() const { return state_->lowest; }
float World::highest_height() const { return state_->highest; }

// If opening skipped the hashing, the first call reads the archives from the remembered directory
// and later calls reuse the result. Holding the lock meanwhile keeps two threads from hashing the
// same files, and a failure is not stored, so the next call tries again.
Result<ArchiveHashes> World::hashes() const {
  const std::lock_guard lock(state_->hashes_mutex);
  if (!state_->hashes) {
    auto hashed = hash_archives(state_->dat_dir);
    if (!hashed) return std::unexpected(std::move(hashed).error());
    state_->hashes = std::move(*hashed);
  }
  return *state_->hashes;
}

std::uint32_t World::region_did() const { return state_->session.region_did(); }
BakeMode World::mode() const { return state_->session.mode(); }

}  // namespace marrowvale
