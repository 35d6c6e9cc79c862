/*
 * Implements the public view of an opened world on top of BakeSession. World::open wraps a session
 * in State, landblock and placements load records through it afresh on each call, and a returned
 * Landblock answers height and road questions from its own data without going back to the World.
 * Model reaches are worked out on first request and kept in State.
 */
#include "marrowvale/bake/world.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "marrowvale/stravik/height.hpp"
#include "session.hpp"

namespace marrowvale {

namespace {

// Bits 0..1 of a terrain word are its road bits.
constexpr std::uint16_t kRoadBits = 0x3;

}  // namespace

bool Landblock::is_road(unsigned cx, unsigned cy) const {
  // The range test comes first, so indexes of 8 or more answer false without reading the array.
  return cx < 8 && cy < 8 && (terrain_words[8 * cx + cy] & kRoadBits) != 0;
}

unsigned Landblock::road_cells() const {
  unsigned n = 0;
  for (unsigned cx = 0; cx < 8; ++cx) {
    for (unsigned cy = 0; cy < 8; ++cy) n += is_road(cx, cy) ? 1 : 0;
  }
  return n;
}

float Landblock::ground_height(float x, float y) const {
  // The triangle rule needs the landblock id as well as the heights; the bilinear one works from
  // the heights alone.
  return mode == BakeMode::Strict ? bilinear_height_from_grid(heights, x, y)
                                  : triangle_plane_height_from_grid(heights, id, x, y);
}

void Landblock::ground_heights(std::span<const float> xs, std::span<const float> ys, std::span<float> out,
                               std::size_t out_stride) const {
  // An empty `ys` has to leave here, or `ys.size() - 1` below would wrap round. As an example of
  // that size test, 3 xs, 2 ys and a stride of 4 need 1 * 4 + 3 = 7 floats, since the last row
  // needs no padding; with 6 nothing is written.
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
  // Only the hashes leave; the databases that the pre-flight opened go away with `dats`.
  return ArchiveHashes{dats->portal_hash, dats->cell_hash, dats->local_hash};
}

struct World::State {
  explicit State(BakeSession s) : session(std::move(s)) {
    // `s` has been moved from by now, so everything is read through `session`.
    const DatDirCheck& dats = session.dats();
    hashes = {dats.portal_hash, dats.cell_hash, dats.local_hash};
    const auto& table = session.region().land_height_table;
    const auto [lo, hi] = std::minmax_element(table.begin(), table.end());
    lowest = *lo;
    highest = *hi;
  }
  BakeSession session;
  ArchiveHashes hashes;
  float lowest = 0;
  float highest = 0;
  // Results of model_reach by object id. The map is filled without a lock, so concurrent calls on
  // one World need outside synchronization.
  std::unordered_map<std::uint32_t, double> reach;
};

World::World(std::unique_ptr<State> state) : state_(std::move(state)) {}
World::World(World&&) noexcept = default;
World& World::operator=(World&&) noexcept = default;
World::~World() = default;

Result<World> World::open(const std::filesystem::path& dat_dir, WorldOptions options) {
  auto session = BakeSession::open(dat_dir, options);
  if (!session) return std::unexpected(std::move(session).error());
  return World(std::make_unique<State>(std::move(*session)));
}

Result<std::optional<Landblock>> World::landblock(std::uint16_t id) {
  auto records = state_->session.load(id, BakeSession::FetchFailure::Damaged);
  if (!records) return std::unexpected(std::move(records).error());
  if (!*records) return std::nullopt;
  LandblockRecords& r = **records;
  Landblock out;
  out.id = id;
  // The mode travels with the landblock because ground_height and ground_heights choose their rule
  // by it.
  out.mode = state_->session.mode();
  out.heights = vertex_heights(state_->session.region(), r.terrain);
  out.terrain_words = r.terrain.terrain;
  out.buildings = std::move(r.footprints);
  return out;
}

Result<std::optional<std::vector<SceneryPlacement>>> World::placements(std::uint16_t id) {
  auto records = state_->session.load(id, BakeSession::FetchFailure::Damaged);
  if (!records) return std::unexpected(std::move(records).error());
  if (!*records) return std::nullopt;
  // An empty list from here means terrain without scenery, unlike the nullopt above, which means
  // no terrain record.
  return state_->session.place(**records);
}

// The largest horizontal distance of a vertex from the model's origin, height ignored: vertices
// (3, 4, 10) and (1, 0, 0) give 5.
double World::model_reach(std::uint32_t obj_id) {
  if (const auto it = state_->reach.find(obj_id); it != state_->reach.end()) return it->second;
  double reach = 0;
  if (const MeshFootprint* mesh = state_->session.lookups().mesh(obj_id)) {
    for (const Vector3& v : mesh->vertices()) {
      const double r = std::hypot(static_cast<double>(v.x), static_cast<double>(v.y));
      // A vertex with a NaN or infinite distance is passed over, so the result stays finite.
      if (std::isfinite(r)) reach = std::max(reach, r);
    }
  }
  // An object without a mesh is stored too, with reach 0, so it is looked up only once.
  state_->reach.emplace(obj_id, reach);
  return reach;
}

float World::lowest_height() const { return state_->lowest; }
float World::highest_height() const { return state_->highest; }
const ArchiveHashes& World::hashes() const { return state_->hashes; }
std::uint32_t World::region_did() const { return state_->session.region_did(); }
BakeMode World::mode() const { return state_->session.mode(); }

}  // namespace marrowvale
