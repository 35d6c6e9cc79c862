#include "landblocks.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>
#include <vector>

#include "filler.hpp"
#include "ids.hpp"
#include "marrowvale/datwriter/encode.hpp"
#include "rng.hpp"

namespace marrowvale::synth {

namespace {

// Salts of the terrain fields.
enum Field : std::uint64_t { kContinent = 11, kHills, kDetail, kMountains, kCrags, kBiome, kRoadZone, kJitter };

constexpr std::uint64_t landblock_stream(std::uint16_t lb) { return 0x4C42'0000'0000ull | lb; }
constexpr std::uint64_t storage_stream(std::uint16_t lb) { return 0x5354'0000'0000ull | lb; }

// 0 at t = 0, 65536 at t = 65536, flat at both ends.
constexpr std::int64_t smoothstep(std::int64_t t) { return t * t * (3 * 65536 - 2 * t) >> 32; }

Frame frame_at(Rng& r, float lo, float hi, float z) {
  const float x = r.range(lo, hi);
  const float y = r.range(lo, hi);
  return {{x, y, z}, heading_quaternion(r.below(16))};
}

using Cell = std::array<std::uint32_t, 2>;

// Where a shaped world stands a building or an object: in one of the landblock's inner 6 × 6
// cells, whose corners are none of them on the landblock's edge (which its neighbours share), at
// least `margin` 64ths of a cell from the cell's sides. The position is a multiple of 3/8 m, a
// 64th of a cell, whose bilinear weights are exact in single precision; z is left for the ground.
Frame frame_in_cell(Rng& r, std::int32_t margin, std::vector<Cell>& cells) {
  const Cell cell = {1 + r.below(6), 1 + r.below(6)};
  cells.push_back(cell);
  const float x = 24.0f * static_cast<float>(cell[0]) + 0.375f * static_cast<float>(r.between(margin, 64 - margin));
  const float y = 24.0f * static_cast<float>(cell[1]) + 0.375f * static_cast<float>(r.between(margin, 64 - margin));
  return {{x, y, 0.0f}, heading_quaternion(r.below(16))};
}

// Levels the cells that `frames` stand in (`cells[i]` holding `frames[i]`) and sets each frame's
// z to its cell's height. On a level cell both modes give the vertex height exactly at such a
// position: the triangle planes are level, and the bilinear weights sum to one without
// rounding. Cells that share a corner are levelled together, to the rounded mean of their
// corners, so that levelling one never tilts another.
void stand_on_level_ground(std::array<std::uint8_t, 81>& heights, std::span<const Cell> cells,
                           std::span<Frame* const> frames, const std::array<float, 256>& height_table) {
  std::vector<std::size_t> group(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) group[i] = i;
  const auto touch = [&](std::size_t i, std::size_t j) {
    const auto near = [](std::uint32_t a, std::uint32_t b) { return a + 1 >= b && b + 1 >= a; };
    return near(cells[i][0], cells[j][0]) && near(cells[i][1], cells[j][1]);
  };
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      for (std::size_t j = 0; j < cells.size(); ++j) {
        if (group[j] > group[i] && touch(i, j)) {
          std::replace(group.begin(), group.end(), group[j], group[i]);
          merged = true;
        }
      }
    }
  }
  const auto corners = [](const Cell& c) {
    const std::uint32_t v = 9 * c[0] + c[1];
    return std::array<std::uint32_t, 4>{v, v + 9, v + 1, v + 10};
  };
  for (std::size_t g = 0; g < cells.size(); ++g) {
    std::vector<std::uint32_t> vertices;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (group[i] != g) continue;
      for (const std::uint32_t v : corners(cells[i])) {
        if (std::find(vertices.begin(), vertices.end(), v) == vertices.end()) vertices.push_back(v);
      }
    }
    if (vertices.empty()) continue;
    std::uint32_t sum = 0;
    for (const std::uint32_t v : vertices) sum += heights[v];
    const auto level = static_cast<std::uint8_t>((sum + static_cast<std::uint32_t>(vertices.size()) / 2) / vertices.size());
    for (const std::uint32_t v : vertices) heights[v] = level;
  }
  for (std::size_t i = 0; i < cells.size(); ++i) frames[i]->origin.z = height_table[heights[corners(cells[i])[0]]];
}

PortalInternal portal(Rng& r) {
  PortalInternal p;
  p.flags = static_cast<std::uint16_t>(r.below(4));
  p.other_cell_id = static_cast<std::uint16_t>(0x0100 + r.below(12));
  p.other_portal_id = static_cast<std::uint16_t>(r.below(6));
  for (int i = r.between(0, 5); i > 0; --i) p.stab_list.push_back(static_cast<std::uint16_t>(r.below(40)));
  return p;
}

}  // namespace

std::uint32_t TerrainField::noise(std::uint64_t salt, std::uint32_t gx, std::uint32_t gy, std::uint32_t spacing) const {
  const std::uint32_t ix = gx / spacing;
  const std::uint32_t iy = gy / spacing;
  const auto at = [&](std::uint32_t x, std::uint32_t y) -> std::int64_t { return mix(seed_, salt, x, y) & 0xFFFF; };
  const std::int64_t sx = smoothstep(std::int64_t{gx % spacing} * 65536 / spacing);
  const std::int64_t sy = smoothstep(std::int64_t{gy % spacing} * 65536 / spacing);
  const std::int64_t a = at(ix, iy), b = at(ix + 1, iy), c = at(ix, iy + 1), d = at(ix + 1, iy + 1);
  const std::int64_t top = a * 65536 + (b - a) * sx;
  const std::int64_t bottom = c * 65536 + (d - c) * sx;
  return static_cast<std::uint32_t>((top * 65536 + (bottom - top) * sy) >> 32);
}

std::uint8_t TerrainField::height(std::uint32_t gx, std::uint32_t gy) const {
  // Broad land masses, rolling hills and a little grain, all gentle; then mountain ranges where
  // their own field runs high, lifted and broken up by short crags.
  const std::int64_t land = (6 * std::int64_t{noise(kContinent, gx, gy, 320)} + 3 * noise(kHills, gx, gy, 40) +
                             noise(kDetail, gx, gy, 7)) / 10;
  // Stretched so the lowest land lies under water and the broad uplands reach the snow line.
  std::int64_t h = (land - 20000) * 210 / 28000 + 10;
  const std::int64_t range = std::max<std::int64_t>(0, std::int64_t{noise(kMountains, gx, gy, 160)} - 38000);
  h += range * 70 / 27536;
  h += (std::int64_t{noise(kCrags, gx, gy, 5)} - 32768) * range / 27536 * 80 / 32768;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(h, 0, 255));
}

bool TerrainField::on_road(std::uint32_t gx, std::uint32_t gy) const {
  if (noise(kRoadZone, gx, gy, 200) < 30000) return false;
  return gx % 89 == 44 || gy % 113 == 56 || (gx + gy) % 151 == 0;
}

std::uint16_t TerrainField::word(std::uint32_t gx, std::uint32_t gy) const {
  const std::uint64_t jitter = mix(seed_, kJitter, gx, gy);
  const std::uint8_t h = height(gx, gy);
  const bool mountain = noise(kMountains, gx, gy, 160) > 44000;
  std::uint32_t type = 0;
  if (h < 8) {
    type = 1;  // deep water
  } else if (h < 18) {
    type = 0;
  } else if (h < 26) {
    type = 2 + static_cast<std::uint32_t>(jitter & 1);
  } else if (h > 225) {
    type = 27 + static_cast<std::uint32_t>(jitter & 1);
  } else if (mountain) {
    type = 23 + static_cast<std::uint32_t>(jitter % 4);
  } else {
    type = 4 + noise(kBiome, gx, gy, 96) * 19 / 65536;
    if ((jitter >> 8) % 100 < 15) type = 4 + static_cast<std::uint32_t>((jitter >> 16) % 19);  // mixed edges
  }
  // A very few vertices name terrain types the region does not have.
  if ((jitter >> 24) % 1000 < 3) type = 30 + static_cast<std::uint32_t>((jitter >> 34) & 1);
  const std::uint32_t slots = type < catalogue_.scene_slots.size() ? catalogue_.scene_slots[type] : 0;
  std::uint32_t slot = static_cast<std::uint32_t>(jitter >> 40) % 32;
  if (slots > 0 && (jitter >> 48) % 100 < 96) slot = static_cast<std::uint32_t>(jitter >> 40) % slots;
  const std::uint32_t road = on_road(gx, gy) ? 1 + static_cast<std::uint32_t>((jitter >> 56) % 3) : 0;
  const auto unused = static_cast<std::uint32_t>((jitter >> 60) & 0xF);
  return static_cast<std::uint16_t>(road | type << 2 | unused << 7 | slot << 11);
}

LandblockRecords make_landblock(std::uint64_t seed, const TerrainField& field, const Catalogue& catalogue,
                                std::uint16_t lb) {
  const std::uint32_t x = lb >> 8;
  const std::uint32_t y = lb & 0xFF;
  LandblockRecords out;
  out.terrain.id = terrain_record_id(lb);
  for (std::uint32_t vx = 0; vx < 9; ++vx) {
    for (std::uint32_t vy = 0; vy < 9; ++vy) {
      out.terrain.terrain[9 * vx + vy] = field.word(8 * x + vx, 8 * y + vy);
      out.terrain.height[9 * vx + vy] = field.height(8 * x + vx, 8 * y + vy);
    }
  }

  Rng r(seed, landblock_stream(lb));
  LandblockInfo info;
  info.id = object_record_id(lb);
  static constexpr std::array<std::uint32_t, 5> kBuildingOdds = {45, 25, 15, 10, 5};
  std::uint32_t roll = r.below(100);
  std::size_t buildings = 0;
  while (buildings + 1 < kBuildingOdds.size() && roll >= kBuildingOdds[buildings]) roll -= kBuildingOdds[buildings++];
  std::uint32_t cells = 0;
  const bool shaped = catalogue.models == Models::Shaped;
  std::vector<Cell> standing;  // shaped: the cell of each building, then of each object
  for (std::size_t b = 0; b < buildings; ++b) {
    BuildInfo bi;
    bi.model_id = catalogue.building_models[r.below(static_cast<std::uint32_t>(catalogue.building_models.size()))];
    // A house reaches at most 9.4 m from its origin: kept 9.75 m from the cell's sides, it stands
    // on level ground whichever way it faces.
    bi.frame = shaped ? frame_in_cell(r, 26, standing) : frame_at(r, 20.0f, 172.0f, r.range(0.0f, 300.0f));
    bi.num_leaves = r.below(12);
    for (int p = r.between(1, 4); p > 0; --p) bi.portals.push_back(portal(r));
    if (r.chance(20)) cells += static_cast<std::uint32_t>(r.between(3, 9));
    info.buildings.push_back(std::move(bi));
  }
  for (int i = r.between(0, 8) - 3; i > 0; --i) {
    const auto models = static_cast<std::uint32_t>(catalogue.stab_models.size());
    const std::uint32_t model = catalogue.stab_models[r.below(models)];
    info.objects.push_back({model, shaped ? frame_in_cell(r, 8, standing) : frame_at(r, 0.0f, 192.0f, r.range(0.0f, 300.0f))});
  }
  if (shaped) {
    std::vector<Frame*> frames;
    for (BuildInfo& bi : info.buildings) frames.push_back(&bi.frame);
    for (Stab& s : info.objects) frames.push_back(&s.frame);
    stand_on_level_ground(out.terrain.height, standing, frames, catalogue.height_table);
  }
  if (r.chance(5)) cells += static_cast<std::uint32_t>(r.between(20, 180));  // a dungeon below
  if (r.chance(12)) {
    RestrictionTable t;
    for (int i = r.between(1, 5); i > 0; --i) {
      const std::uint32_t key = env_cell_id(lb, r.below(64));
      t.tables[key] = 0x7F000000 + r.below(4096);
    }
    info.restriction_tables = std::move(t);
  }
  info.pack_mask = static_cast<std::uint16_t>(r.chance(10) ? 0x2 : 0);
  info.num_cells = cells;
  out.env_cells = cells;
  if (!info.buildings.empty() || !info.objects.empty() || cells > 0 || info.restriction_tables) {
    out.info = std::move(info);
  }
  out.terrain.has_objects = out.info ? 1 : 0;
  return out;
}

DatResult<void> add_landblock(ArchiveWriter& cell, std::uint64_t seed, const LandblockRecords& records,
                              std::uint16_t lb) {
  Rng r(seed, storage_stream(lb));
  auto add = [&](std::uint32_t id, std::span<const std::uint8_t> bytes) -> DatResult<void> {
    AddOptions o;
    o.compress = r.below(3) == 0;
    o.timestamp = 0x3A000000 + r.below(0x01000000);
    if (auto added = cell.add(id, bytes, o); !added) return std::unexpected(std::move(added).error());
    return {};
  };
  if (auto a = add(terrain_record_id(lb), encode(records.terrain)); !a) return a;
  if (records.info) {
    if (auto a = add(object_record_id(lb), encode(*records.info)); !a) return a;
  }
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t n = 0; n < records.env_cells; ++n) {
    bytes.clear();
    append_u32(bytes, env_cell_id(lb, n));
    append_u32(bytes, r.below(4));                   // flags
    append_u32(bytes, 0x0D000000 + r.below(4096));   // environment
    append_noise(r, bytes, log_size(r, 400, 4) - 12);  // surfaces, portals, stabs: opaque here
    if (auto a = add(env_cell_id(lb, n), bytes); !a) return a;
  }
  return {};
}

}  // namespace marrowvale::synth
