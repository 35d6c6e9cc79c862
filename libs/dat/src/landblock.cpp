/*
 * Decodes two records, CellLandblock and LandblockInfo, each from its own payload. Both unpack
 * functions go through unpack_record, which supplies the cursor and converts the error, while the
 * Wire readers decode the nested structures. List counts are stored ahead of their lists and are
 * held in locals just to size them.
 */
#include "marrowvale/dat/landblock.hpp"

#include <utility>

namespace marrowvale {

namespace {

// Both records are read from their own cursor and report failures as the archive error.
template <class T, class Fn>
DatResult<T> unpack_record(std::span<const std::uint8_t> payload, Fn&& read) {
  Cursor c(payload);
  auto r = read(c);
  // The reader's error is wrapped in DatError here, so callers of both unpack functions see one
  // error type.
  if (!r) return std::unexpected(DatError(std::move(r).error()));
  return std::move(*r);
}

}  // namespace

BinResult<Stab> Wire<Stab>::read(Cursor& c) {
  Stab v;
  Fields f(c, "Stab");
  f("id", v.id) && f("frame", v.frame);
  return f.finish(std::move(v));
}

// An odd stab count is followed by two filler bytes: three stabs need the skip, four do not.
BinResult<PortalInternal> Wire<PortalInternal>::read(Cursor& c) {
  PortalInternal v;
  std::uint16_t num_stabs = 0;
  Fields f(c, "PortalInternal");
  f("flags", v.flags) && f("other_cell_id", v.other_cell_id) && f("other_portal_id", v.other_portal_id) &&
      f("num_stabs", num_stabs) && f.count("stab_list", v.stab_list, num_stabs);
  // Keeps the next structure on a 4-byte boundary; may be missing at the very end.
  if (num_stabs % 2 == 1) f.skip(2);
  return f.finish(std::move(v));
}

BinResult<BuildInfo> Wire<BuildInfo>::read(Cursor& c) {
  BuildInfo v;
  std::uint32_t num_portals = 0;
  Fields f(c, "BuildInfo");
  f("model_id", v.model_id) && f("frame", v.frame) && f("num_leaves", v.num_leaves) &&
      f("num_portals", num_portals) && f.count("portals", v.portals, num_portals);
  return f.finish(std::move(v));
}

BinResult<RestrictionTable> Wire<RestrictionTable>::read(Cursor& c) {
  RestrictionTable v;
  std::uint16_t count = 0;
  // Read only to step over it; the entry count alone drives the table.
  std::uint16_t bucket_size = 0;
  Fields f(c, "RestrictionTable");
  f("count", count) && f("_bucket_size", bucket_size) && f.keyed("tables", v.tables, count);
  return f.finish(std::move(v));
}

DatResult<CellLandblock> CellLandblock::unpack(std::span<const std::uint8_t> payload) {
  return unpack_record<CellLandblock>(payload, [](Cursor& c) {
    CellLandblock v;
    Fields f(c, "CellLandblock");
    f("id", v.id) && f("has_objects", v.has_objects) && f("terrain", v.terrain) && f("height", v.height);
    f.skip(1);  // padding, absent in some records
    return f.finish(std::move(v));
  });
}

DatResult<LandblockInfo> LandblockInfo::unpack(std::span<const std::uint8_t> payload) {
  return unpack_record<LandblockInfo>(payload, [](Cursor& c) {
    LandblockInfo v;
    std::uint32_t num_objects = 0;
    std::uint16_t num_buildings = 0;
    Fields f(c, "LandblockInfo");
    // num_buildings comes before pack_mask and the buildings after it, so the count has to wait in
    // a local.
    f("id", v.id) && f("num_cells", v.num_cells) && f("num_objects", num_objects) &&
        f.count("objects", v.objects, num_objects) && f("num_buildings", num_buildings) &&
        f("pack_mask", v.pack_mask) && f.count("buildings", v.buildings, num_buildings);
    // The tables come last and only when bit 0 is set; otherwise the field keeps its initial
    // value.
    if (v.pack_mask & 0x1) f.with("restriction_tables", v.restriction_tables, Wire<RestrictionTable>::read);
    return f.finish(std::move(v));
  });
}

}  // namespace marrowvale
