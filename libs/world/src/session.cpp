/*
 * Opens the archive directory for a run and turns one landblock's records into terrain, building
 * footprints, scenery placements or placed objects. The opened archives, the parsed region and the
 * shared caches sit in one heap state that the const methods read. A caller takes lookups from the
 * session, loads a landblock's records, then hands those records and the same lookups to the
 * placing step. Failed reads inside the lookups do not come back from the lookup itself, so the
 * steps here collect them with take_failure before trusting a result.
 */
#include "marrowvale/world/session.hpp"

#include <cmath>

#include <fmt/format.h>

#include "marrowvale/common/library_log.hpp"
#include "preflight.hpp"

namespace marrowvale {

namespace {

// A fetch failure keeps the archive's own kind of error, while a region that does not decode is
// reported as Damaged. Both carry the record id in their context.
Result<Region> load_region(const DatDatabase& portal, std::uint32_t region_did) {
  auto bytes = portal.get_file(region_did);
  if (!bytes) {
    return std::unexpected(
        to_error(bytes.error()).context(fmt::format("fetch Region 0x{:08X} from portal.dat", region_did)));
  }
  Cursor cursor(*bytes);
  auto region = Region::unpack(cursor);
  if (!region) {
    return std::unexpected(Error(ErrorKind::Damaged, region.error().to_string())
                               .context(fmt::format("parse Region 0x{:08X}", region_did)));
  }
  return std::move(*region);
}

// The object record; nothing without one.
Result<std::optional<LandblockInfo>> load_object_record(const DatDatabase& cell, std::uint16_t lb) {
  const std::uint32_t info_id = object_record_id(lb);
  auto bytes = cell.get_file(info_id);
  if (!bytes) {
    if (bytes.error().get<DatError::NotFound>() != nullptr) return std::nullopt;
    return std::unexpected(
        to_error(bytes.error()).context(fmt::format("fetch LandblockInfo 0x{:08X} from cell.dat", info_id)));
  }
  // Unlike load_buildings, an undecodable record is an error here, because the caller asked for
  // the objects themselves and an empty answer would pass for a bare landblock.
  auto info = LandblockInfo::unpack(*bytes);
  if (!info) {
    return std::unexpected(to_error(info.error()).context(fmt::format("parse LandblockInfo 0x{:08X}", info_id)));
  }
  return std::move(*info);
}

// A missing or undecodable object record means a landblock without buildings, not a failed run; a
// read the operating system fails is the run's error, since the buildings may well be there.
Result<std::vector<BuildInfo>> load_buildings(const DatDatabase& cell, std::uint16_t lb,
                                              std::vector<std::string>& warnings) {
  const std::uint32_t info_id = object_record_id(lb);
  auto bytes = cell.get_file(info_id);
  if (!bytes) {
    if (!bytes.error().is_os_failure()) return std::vector<BuildInfo>{};
    return std::unexpected(
        to_error(bytes.error()).context(fmt::format("fetch LandblockInfo 0x{:08X} from cell.dat", info_id)));
  }
  auto info = LandblockInfo::unpack(*bytes);
  if (!info) {
    warnings.push_back(
        fmt::format("LB 0x{:04X}: LandblockInfo 0x{:08X} parse failed: {}", lb, info_id, info.error().to_string()));
    return std::vector<BuildInfo>{};
  }
  return std::move(info->buildings);
}

}  // namespace

// Gives one entry per building, in the same order, and an empty one where the lookups have no
// mesh; objects pairs the two lists by index. A null mesh may also come from a failed read, which
// is why callers check take_failure straight after this call.
std::vector<std::optional<FootprintBox>> building_footprints(std::span<const BuildInfo> buildings,
                                                             SceneryLookups& lookups) {
  std::vector<std::optional<FootprintBox>> boxes;
  boxes.reserve(buildings.size());
  for (const BuildInfo& b : buildings) {
    const MeshFootprint* mesh = lookups.mesh(b.model_id);
    if (mesh == nullptr) {
      boxes.emplace_back();
      continue;
    }
    const Quaternion& q = b.frame.orientation;
    // A turn by an angle about the vertical has w = cos(half) and z = sin(half), so the half angle
    // is doubled: z = w = 0.7071 gives atan2 = 45 degrees and a yaw of 90. The x and y parts are
    // ignored, so a tilt does not change the footprint.
    const float yaw = 2.0f * atan2f(q.z, q.w);
    float s = 0.0f;
    float c = 0.0f;
    sincosf(yaw, &s, &c);
    // Scaling by exactly 1 changes no coordinate, and the sums and products are the building's own
    // (x·c − y·s) + origin.x and (y·c + x·s) + origin.y up to operand order, which IEEE
    // arithmetic does not see.
    boxes.push_back(mesh->box(s, c, 1.0f, b.frame.origin.x, b.frame.origin.y));
  }
  return boxes;
}

// The lookups hold references into the archives and caches, so all of it lives in one place that
// never moves.
struct BakeSession::State {
  State(DatDirCheck d, Region r, std::uint32_t did, BakeMode m)
      : dats(std::move(d)), region(std::move(r)), region_did(did), mode(m) {}
  DatDirCheck dats;
  Region region;
  std::uint32_t region_did;
  BakeMode mode;
  // These two caches are handed to every lookups object the session makes, so what one of them
  // caches is shared with the others.
  mutable SceneCache scenes;
  mutable MeshCache meshes;
};

BakeSession::BakeSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moving a session moves only the pointer, so references that lookups hold into the state stay
// good. These are defaulted here, where State is complete, as unique_ptr needs that to delete it.
BakeSession::BakeSession(BakeSession&&) noexcept = default;
BakeSession& BakeSession::operator=(BakeSession&&) noexcept = default;
BakeSession::~BakeSession() = default;

Result<BakeSession> BakeSession::open(const std::filesystem::path& dat_dir, const WorldOptions& options) {
  // A check of the archives needs their hashes, so setting check_archives turns hashing on even
  // with hash_archives false. Without this the dereference of the hashes below would have no value
  // to read.
  const bool hash = options.hash_archives || options.check_archives;
  auto dats = check_dat_dir(dat_dir, options.dat_dir_name, {hash, options.allow_modded});
  if (!dats) return std::unexpected(std::move(dats).error());
  if (options.check_archives) {
    if (auto r = options.check_archives(*dats->hashes); !r) return std::unexpected(std::move(r).error());
  }
  auto region = load_region(dats->portal, options.region_did);
  if (!region) return std::unexpected(std::move(region).error());
  return BakeSession(std::make_unique<State>(std::move(*dats), std::move(*region), options.region_did, options.mode));
}

// The result refers into this session's state and must not outlive it.
CachedLookups BakeSession::make_lookups() const { return {state_->dats.portal, state_->scenes, state_->meshes}; }

Result<std::optional<LandblockRecords>> BakeSession::load(std::uint16_t lb, FetchFailure fetch_failure,
                                                         CachedLookups& lookups,
                                                         std::vector<std::string>* warnings) const {
  const std::uint32_t cell_id = terrain_record_id(lb);
  auto terrain_bytes = state_->dats.cell.get_file(cell_id);
  if (!terrain_bytes) {
    const DatError& e = terrain_bytes.error();
    // An absent record gives nothing in both modes. Skip also turns other failures into nothing,
    // but not one from the operating system: that landblock may well exist, and dropping it would
    // leave a silent gap in the output.
    if (e.get<DatError::NotFound>() != nullptr || (fetch_failure == FetchFailure::Skip && !e.is_os_failure())) {
      return std::nullopt;
    }
    return std::unexpected(to_error(terrain_bytes.error())
                               .context(fmt::format("fetch CellLandblock 0x{:08X} from cell.dat", cell_id)));
  }
  auto terrain = CellLandblock::unpack(*terrain_bytes);
  if (!terrain) {
    return std::unexpected(to_error(terrain.error()).context(fmt::format("parse CellLandblock 0x{:08X}", cell_id)));
  }
  // With a caller's list the warnings go there and this one stays empty, so the loop below logs
  // nothing; without one they reach the library log.
  std::vector<std::string> own;
  auto buildings = load_buildings(state_->dats.cell, lb, warnings ? *warnings : own);
  if (!buildings) return std::unexpected(std::move(buildings).error());
  for (const std::string& w : own) library_log::logger().warn("{}", w);
  LandblockRecords records{lb, std::move(*terrain), {}};
  const auto boxes = building_footprints(*buildings, lookups);
  // Must come before the boxes are used: otherwise a mesh that could not be read would look like a
  // building without a footprint, and scenery could be placed where it stands.
  if (auto failure = lookups.take_failure()) return std::unexpected(std::move(*failure));
  for (const auto& box : boxes) {
    if (box) records.footprints.push_back(*box);
  }
  return records;
}

Result<std::vector<SceneryPlacement>> BakeSession::place(const LandblockRecords& records,
                                                         CachedLookups& lookups) const {
  // The landblock id moves to the upper half of a 32-bit id, so 0xA9B4 becomes 0xA9B40000. It is
  // widened first because a shift of the promoted signed int could overflow.
  auto placements = bake_landblock_impl(state_->region, records.terrain, std::uint32_t{records.landblock} << 16,
                                        lookups, records.footprints, state_->mode);
  if (auto failure = lookups.take_failure()) return std::unexpected(std::move(*failure));
  return placements;
}

Result<LandblockObjects> BakeSession::objects(std::uint16_t lb, CachedLookups& lookups) const {
  auto info = load_object_record(state_->dats.cell, lb);
  if (!info) return std::unexpected(std::move(info).error());
  LandblockObjects out;
  if (!*info) return out;
  for (const Stab& s : (*info)->objects) out.objects.push_back({s.id, s.frame});
  const auto boxes = building_footprints((*info)->buildings, lookups);
  if (auto failure = lookups.take_failure()) return std::unexpected(std::move(*failure));
  // Every building is kept here, with an empty box if it has no mesh, whereas load drops those
  // since placing needs only the boxes.
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const BuildInfo& b = (*info)->buildings[i];
    out.buildings.push_back({{b.model_id, b.frame}, boxes[i]});
  }
  return out;
}

const DatDirCheck& BakeSession::dats() const { return state_->dats; }
const std::optional<ArchiveHashes>& BakeSession::hashes() const { return state_->dats.hashes; }
const Region& BakeSession::region() const { return state_->region; }
std::uint32_t BakeSession::region_did() const { return state_->region_did; }
BakeMode BakeSession::mode() const { return state_->mode; }

}  // namespace marrowvale
