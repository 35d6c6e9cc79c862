#pragma once

// Record encoders: each turns an in-memory record into the payload bytes its reader decodes, so
// tests, the synthetic world generator and fuzz seeds build records as values.
//
//   Region region;
//   region.scene = SceneDesc{{SceneType{0, {0x12000001}}}};
//   w->add(0x13000000, encode(region));
//
// Each encoder writes what the reader will read back:
// - counts and lengths come from the containers (`objects.size()`, `vertex_ids.size()`, ...);
// - an optional part is written when it is present or when its bit is set in the record's mask
//   (`parts_mask`, `pack_mask`, `flags`); the encoder sets the bit of every present part, keeps
//   every other bit as stored, and writes a default value for a part whose bit is set but which
//   is absent;
// - lists whose length the wire fixes elsewhere (the per-part arrays and placement frames of a
//   setup model, the uv index lists of a polygon, hook payloads) are written at exactly that
//   length, cut short or padded with zero values;
// - a BSP internal node without a `node_type` gets the tag that names the children it holds;
//   otherwise the tag is written as stored and decides which children are written (a missing
//   child that the tag calls for is written as an empty leaf).
// So a hand-built record always encodes to a payload that reads back, and `unpack(encode(r)) == r`
// for every record a reader produced, but for the stored count of a vertex array whose ids repeat.
// Limits the wire sets are applied silently: texts are cut at a character boundary to fit 65535
// bytes, a polygon keeps at most 255 vertices, an SWVertex at most 65535 uvs, packed counts and
// values at most 0x3FFFFFFF.

#include <cstdint>
#include <vector>

#include "marrowvale/dat/gfx_obj.hpp"
#include "marrowvale/dat/landblock.hpp"
#include "marrowvale/dat/physics.hpp"
#include "marrowvale/dat/region.hpp"
#include "marrowvale/dat/scene.hpp"
#include "marrowvale/dat/setup_model.hpp"

namespace marrowvale {

// Whole records, as `get_file` would return their payloads.
std::vector<std::uint8_t> encode(const CellLandblock& v);  // always 252 bytes
std::vector<std::uint8_t> encode(const LandblockInfo& v);
std::vector<std::uint8_t> encode(const Region& v);
std::vector<std::uint8_t> encode(const Scene& v);
std::vector<std::uint8_t> encode(const SetupModel& v);
std::vector<std::uint8_t> encode(const GfxObj& v);

// Pieces, for tests that read one structure at a time.
std::vector<std::uint8_t> encode(const Frame& v);
std::vector<std::uint8_t> encode(const ObjectDesc& v);
std::vector<std::uint8_t> encode(const BuildInfo& v);
std::vector<std::uint8_t> encode(const PortalInternal& v);
std::vector<std::uint8_t> encode(const AnimationHook& v);
// `part_count` frames exactly, then the hooks.
std::vector<std::uint8_t> encode(const PlacementType& v, std::uint32_t part_count);
std::vector<std::uint8_t> encode(const CVertexArray& v);
std::vector<std::uint8_t> encode(const SWVertex& v);
std::vector<std::uint8_t> encode(const Polygon& v);
// One node with all its descendants, as read with the same kind.
std::vector<std::uint8_t> encode(const BspNode& v, BspTreeKind kind);

}  // namespace marrowvale
