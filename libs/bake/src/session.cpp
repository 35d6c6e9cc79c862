/*
 * Opens one archive directory for a run and turns landblock ids into terrain, building footprints
 * and scenery placements. open chains the pre-flight, the caller's optional hash check and the
 * region read, and yields a session only if they all succeed. After that, load reads one
 * landblock's records from the cell archive, and place runs the placement rule over them. Both go
 * through the same lookups in State.
 */
#include "session.hpp"

#include <fmt/format.h>

#include "bake.hpp"
#include "caches.hpp"
#include "logging.hpp"

namespace marrowvale {

namespace {

Result<Region> load_region(const DatDatabase& portal, std::uint32_t region_did) {
  auto bytes = portal.get_file(region_did);
  if (!bytes) {
    return std::unexpected(
        Error::from(bytes.error()).context(fmt::format("fetch Region 0x{:08X} from portal.dat", region_did)));
  }
  Cursor cursor(*bytes);
  auto region = Region::unpack(cursor);
  if (!region) {
    return std::unexpected(Error(region.error().to_string(), ErrorKind::Damaged).context(fmt::format("parse Region 0x{:08X}", region_did)));
  }
  // `*region` is not itself a local variable, so without the move the Region would be copied.
  return std::move(*region);
}

// A missing or undecodable object record means a landblock without buildings, not a failed run.
std::vector<BuildInfo> load_buildings(const DatDatabase& cell, std::uint16_t lb, std::vector<std::string>& warnings) {
  // Landblock 0xA9B4 has its object record at 0xA9B4FFFE, next to its terrain record at
  // 0xA9B4FFFF, which load reads.
  const std::uint32_t info_id = (std::uint32_t{lb} << 16) | 0xFFFE;
  auto bytes = cell.get_file(info_id);
  // A failed fetch, whatever its reason, gives no buildings and adds no warning; only a record
  // that fails to parse adds one.
  if (!bytes) return {};
  auto info = LandblockInfo::unpack(*bytes);
  if (!info) {
    warnings.push_back(
        fmt::format("LB 0x{:04X}: LandblockInfo 0x{:08X} parse failed: {}", lb, info_id, info.error().to_string()));
    return {};
  }
  return std::move(info->buildings);
}

}  // namespace

// The lookups hold references into the archives and caches, so all of it lives in one place that
// never moves.
struct BakeSession::State {
  // Members are built in declaration order, so `lookups` must stay declared after `dats`, `scenes`
  // and `meshes`. Being last, it is also destroyed before what it refers to.
  State(DatDirCheck d, Region r, std::uint32_t did, BakeMode m)
      : dats(std::move(d)), region(std::move(r)), region_did(did), mode(m), lookups(dats.portal, scenes, meshes) {}
  DatDirCheck dats;
  Region region;
  std::uint32_t region_did;
  BakeMode mode;
  SceneCache scenes;
  MeshCache meshes;
  CachedLookups lookups;
};

// The header only declares State, so the members that move or destroy the pointer to it are
// defined here, where it is complete. A moved-from session holds null: it may be destroyed or
// assigned to, but not used.
BakeSession::BakeSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
BakeSession::BakeSession(BakeSession&&) noexcept = default;
BakeSession& BakeSession::operator=(BakeSession&&) noexcept = default;
BakeSession::~BakeSession() = default;

Result<BakeSession> BakeSession::open(const std::filesystem::path& dat_dir, const WorldOptions& options) {
  auto dats = check_dat_dir(dat_dir, options.dat_dir_name);
  if (!dats) return std::unexpected(std::move(dats).error());
  if (options.check_archives) {
    const ArchiveHashes hashes{dats->portal_hash, dats->cell_hash, dats->local_hash};
    if (auto r = options.check_archives(hashes); !r) return std::unexpected(std::move(r).error());
  }
  auto region = load_region(dats->portal, options.region_did);
  if (!region) return std::unexpected(std::move(region).error());
  return BakeSession(std::make_unique<State>(std::move(*dats), std::move(*region), options.region_did, options.mode));
}

Result<std::optional<LandblockRecords>> BakeSession::load(std::uint16_t lb, FetchFailure fetch_failure,
                                                         std::vector<std::string>* warnings) {
  const std::uint32_t cell_id = (std::uint32_t{lb} << 16) | 0xFFFF;
  auto terrain_bytes = state_->dats.cell.get_file(cell_id);
  if (!terrain_bytes) {
    // A record that is not in the archive gives nothing under either setting, and Skip extends
    // that to every other fetch failure. A record that is fetched but does not parse is an error
    // even with Skip.
    if (fetch_failure == FetchFailure::Skip || terrain_bytes.error().get<DatError::NotFound>() != nullptr) {
      return std::nullopt;
    }
    return std::unexpected(Error::from(terrain_bytes.error())
                               .context(fmt::format("fetch CellLandblock 0x{:08X} from cell.dat", cell_id)));
  }
  auto terrain = CellLandblock::unpack(*terrain_bytes);
  if (!terrain) {
    return std::unexpected(Error::from(terrain.error()).context(fmt::format("parse CellLandblock 0x{:08X}", cell_id)));
  }
  std::vector<std::string> own;
  // With a caller's vector `own` stays empty, so the loop below logs nothing and no warning is
  // reported twice.
  const std::vector<BuildInfo> buildings = load_buildings(state_->dats.cell, lb, warnings ? *warnings : own);
  for (const std::string& w : own) logger().warn("{}", w);
  LandblockRecords records{lb, std::move(*terrain), building_footprints(buildings, state_->lookups)};
  return records;
}

std::vector<SceneryPlacement> BakeSession::place(const LandblockRecords& records) {
  // The id goes into the upper half: 0xA9B4 becomes 0xA9B40000.
  return bake_landblock_impl(state_->region, records.terrain, std::uint32_t{records.landblock} << 16, state_->lookups,
                             records.footprints, state_->mode);
}

const DatDirCheck& BakeSession::dats() const { return state_->dats; }
const Region& BakeSession::region() const { return state_->region; }
std::uint32_t BakeSession::region_did() const { return state_->region_did; }
BakeMode BakeSession::mode() const { return state_->mode; }
SceneryLookups& BakeSession::lookups() { return state_->lookups; }

}  // namespace marrowvale
