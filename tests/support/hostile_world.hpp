#pragma once

// A small world for end-to-end runs: three archives built with the project's own writer, holding
// a region, one scene of two templates (a graphics object and a setup model), a building model,
// and two landblocks: 0xA9B4, scenery everywhere and one building in the middle, and 0xA9B5,
// whose terrain type has no scenes. Tests damage a copy of it, record by record or byte by byte
// in the written files, and compare the run with the one the damage should amount to.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marrowvale/datwriter/archive_writer.hpp"
#include "marrowvale/datwriter/encode.hpp"

namespace marrowvale::hostile {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kRegion = 0x13000000;
inline constexpr std::uint32_t kScene = 0x12000001;
inline constexpr std::uint32_t kSmallGfx = 0x01000001;  // scenery model, and the setup's only part
inline constexpr std::uint32_t kSetup = 0x02000001;
inline constexpr std::uint32_t kBuildingGfx = 0x01000002;
inline constexpr std::uint32_t kTerrain = 0xA9B4FFFF;
inline constexpr std::uint32_t kInfo = 0xA9B4FFFE;
inline constexpr std::uint32_t kBarrenTerrain = 0xA9B5FFFF;
inline constexpr std::string_view kBothLandblocks = "0xA9B4..0xA9B5";

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "stravik-hostile-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline Frame at(float x, float y) { return Frame{{x, y, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}}; }

inline GfxObj square_mesh(std::uint32_t id, float half) {
  GfxObj g;
  g.id = id;
  g.vertex_array.vertex_type = 1;
  g.vertex_array.vertices = {{0, SWVertex{{-half, -half, 0.0f}, {0.0f, 0.0f, 1.0f}, {}}},
                             {1, SWVertex{{half, half, 0.0f}, {0.0f, 0.0f, 1.0f}, {}}}};
  return g;
}

inline ObjectDesc always(std::uint32_t model, float x, float y) {
  ObjectDesc t;
  t.obj_id = model;
  t.frame = at(x, y);
  t.frequency = 1.5f;  // passes the frequency test in every cell
  t.min_scale = 1.0f;
  t.max_scale = 1.0f;
  return t;
}

inline Region region() {
  Region r;
  r.id = kRegion;
  r.name = "Hostile";
  for (unsigned i = 0; i < 256; ++i) r.land_height_table[i] = static_cast<float>(i);
  r.game_time.times_of_day = {TimeOfDay{1, true, "Dawn"}};
  r.scene = SceneDesc{{SceneType{0, {kScene}}}};
  r.terrain.terrain_types = {TerrainType{"Grass", 0, {0}}, TerrainType{"Barren", 1, {}}};
  return r;
}

inline CellLandblock terrain(std::uint32_t id, std::uint16_t word) {
  CellLandblock c;
  c.id = id;
  c.terrain.fill(word);
  for (unsigned i = 0; i < 81; ++i) c.height[i] = static_cast<std::uint8_t>(i % 9 + i / 9);
  return c;
}

inline LandblockInfo one_building(std::uint32_t model) {
  LandblockInfo info;
  info.id = kInfo;
  info.buildings = {BuildInfo{model, at(96.0f, 96.0f), 0, {}}};
  return info;
}

// File offset of byte `field_at` of the directory entry for `id`.
inline std::uint64_t entry_field(const ArchiveLayout& layout, std::uint32_t id, unsigned field_at) {
  for (const NodeLayout& node : layout.nodes) {
    for (unsigned k = 0; k < node.ids.size(); ++k) {
      if (node.ids[k] == id) return layout.entry_field_offset(node, k, field_at);
    }
  }
  ADD_FAILURE() << "no entry for " << std::hex << id;
  return 0;
}

struct Archive {
  std::uint32_t block_size = 1024;
  std::map<std::uint32_t, ArchiveRecord> records;
  std::set<std::uint32_t> precompressed;  // stored as given, flagged compressed after writing

  void put(std::uint32_t id, Bytes data, AddOptions options = {}) {
    records[id] = {id, std::move(data), options};
    precompressed.erase(id);
  }
  // `stream` is already an LRS stream (its u32 size first); the writer stores it untouched.
  void put_compressed_stream(std::uint32_t id, Bytes stream) {
    put(id, std::move(stream));
    precompressed.insert(id);
  }
  void erase(std::uint32_t id) {
    records.erase(id);
    precompressed.erase(id);
  }
};

// Where the three archives of a written world went.
struct Written {
  fs::path dir;
  ArchiveLayout portal, cell, local;
};

struct World {
  Archive portal, cell, local;

  static World standard() {
    World w;
    w.portal.put(kRegion, encode(region()));
    SetupModel setup;
    setup.id = kSetup;
    setup.parts = {kSmallGfx};
    Scene scene;
    scene.id = kScene;
    // Offsets 8 units apart after any quarter turn, so the two never block each other.
    scene.objects = {always(kSmallGfx, 6.0f, 6.0f), always(kSetup, 14.0f, 14.0f)};
    w.portal.put(kScene, encode(scene));
    w.portal.put(kSmallGfx, encode(square_mesh(kSmallGfx, 1.0f)));
    w.portal.put(kSetup, encode(setup));
    w.portal.put(kBuildingGfx, encode(square_mesh(kBuildingGfx, 30.0f)));
    w.cell.put(kTerrain, encode(terrain(kTerrain, 0)));  // type 0, slot 0, no road
    w.cell.put(kInfo, encode(one_building(kBuildingGfx)));
    w.cell.put(kBarrenTerrain, encode(terrain(kBarrenTerrain, 1 << 2)));  // type 1: no scenes
    w.local.put(0x21000001, Bytes{'x'});
    return w;
  }

  // Enough filler records that the portal directory has a root with children.
  World& with_deep_portal_directory() {
    for (std::uint32_t i = 0; i < 150; ++i) portal.put(0x0E000000 + i, Bytes{static_cast<std::uint8_t>(i)});
    return *this;
  }

  World& with_block_size(std::uint32_t size) {
    portal.block_size = cell.block_size = local.block_size = size;
    return *this;
  }

  Written write(const fs::path& dir) const {
    fs::create_directories(dir);
    Written out{dir, {}, {}, {}};
    const auto one = [&](const Archive& a, std::string_view name, ArchiveLayout& layout) {
      std::vector<ArchiveRecord> records;
      for (const auto& [id, r] : a.records) records.push_back(r);
      auto written = write_archive(dir / name, records, {.block_size = a.block_size});
      if (!written) {
        ADD_FAILURE() << "cannot write " << name << ": " << written.error().to_string();
        return;
      }
      layout = std::move(*written);
      for (std::uint32_t id : a.precompressed) {
        if (auto r = patch_u32(layout.path, entry_field(layout, id, 0), 1); !r) ADD_FAILURE() << r.error().to_string();
      }
    };
    one(portal, "client_portal.dat", out.portal);
    one(cell, "client_cell_1.dat", out.cell);
    one(local, "client_local_English.dat", out.local);
    return out;
  }
};

// --- Damage ---------------------------------------------------------------------------------

inline void check(const DatResult<void>& r) {
  if (!r) ADD_FAILURE() << "patch failed: " << r.error().to_string();
}

inline constexpr unsigned kEntrySizeAt = 12;

// Writes `value` over the four bytes at `pos` of a payload.
inline Bytes put_u32(Bytes bytes, std::size_t pos, std::uint32_t value) {
  if (pos + 4 > bytes.size()) {
    ADD_FAILURE() << "patch at " << pos << " is past the payload's " << bytes.size() << " bytes";
    return bytes;
  }
  std::memcpy(bytes.data() + pos, &value, 4);
  return bytes;
}

// Position of the first occurrence of `marker` in `bytes`.
inline std::size_t find(const Bytes& bytes, std::span<const std::uint8_t> marker) {
  const auto it = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  if (it == bytes.end()) ADD_FAILURE() << "marker not found";
  return static_cast<std::size_t>(it - bytes.begin());
}

inline std::size_t find(const Bytes& bytes, std::string_view marker) {
  return find(bytes, std::span(reinterpret_cast<const std::uint8_t*>(marker.data()), marker.size()));
}

inline Bytes le32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// An LRS stream of `prefix`, `unit` repeated `count` times, then `suffix`, written by hand:
// literals, except back-references one unit back for the repeats. It lets a test store tens of
// megabytes of repetitive payload in a few megabytes without running the compressor.
inline Bytes lrs_repeat(const Bytes& prefix, const Bytes& unit, std::size_t count, const Bytes& suffix = {}) {
  const std::uint64_t total = prefix.size() + unit.size() * count + suffix.size();
  Bytes out = le32(static_cast<std::uint32_t>(total));
  std::size_t flag_at = 0;
  unsigned bit = 0;
  const auto token = [&](bool reference) {
    if (bit == 0) {
      flag_at = out.size();
      out.push_back(0);
      bit = 0x80;
    }
    if (reference) out[flag_at] |= static_cast<std::uint8_t>(bit);
    bit >>= 1;
  };
  for (std::uint8_t b : prefix) token(false), out.push_back(b);
  for (std::uint8_t b : unit) token(false), out.push_back(b);
  std::uint64_t left = unit.size() * (count - 1);
  const std::size_t distance = unit.size();  // below 4096
  while (left > 0) {
    const unsigned length = static_cast<unsigned>(std::min<std::uint64_t>(left, 17));
    if (length < 2) {  // a lone last byte goes as a literal
      token(false);
      out.push_back(unit[unit.size() - 1]);
      break;
    }
    token(true);
    out.push_back(static_cast<std::uint8_t>(distance & 0xFF));
    out.push_back(static_cast<std::uint8_t>(((distance >> 8) << 4) | (length - 2)));
    left -= length;
  }
  for (std::uint8_t b : suffix) token(false), out.push_back(b);
  return out;
}

}  // namespace marrowvale::hostile
