#include "catalogue.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "ids.hpp"
#include "marrowvale/datwriter/encode.hpp"
#include "rng.hpp"
#include "shapes.hpp"

namespace marrowvale::synth {

namespace {

// Streams of the seed, one per kind of record, so adding a field to one kind leaves the others
// as they were.
enum Stream : std::uint64_t { kRegionStream = 1, kGfxStream, kSetupStream, kSceneStream, kStorageStream };

constexpr std::uint32_t kSceneryGfxCount = 1200;
constexpr std::uint32_t kBuildingGfxCount = 60;
constexpr std::uint32_t kScenerySetupCount = 400;
constexpr std::uint32_t kBuildingSetupCount = 30;
constexpr std::uint32_t kSceneCount = 320;
constexpr std::uint32_t kSceneTypeCount = 100;

constexpr std::array<const char*, 30> kTerrainNames = {
    "Shallows",     "DeepWater",   "Sandbar",     "Marsh",       "Meadow",      "TallGrass",
    "DryGrass",     "Heath",       "Scrubland",   "BirchWood",   "PineWood",    "OakWood",
    "Fernland",     "Moss",        "Clay",        "Loam",        "Orchard",     "Brambles",
    "RedSoil",      "Dunes",       "Badlands",    "Steppe",      "Tundra",      "Shale",
    "Scree",        "BareRock",    "Cliffs",      "Snowfield",   "Glacier",     "AshPlain"};

std::array<std::uint8_t, 4> word(Rng& r) {
  const std::uint32_t v = r.u32();
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

template <std::size_t N>
std::array<Word, N> words(Rng& r) {
  std::array<Word, N> out{};
  for (auto& w : out) w = word(r);
  return out;
}

std::string name(Rng& r, const char* stem) { return std::string(stem) + std::to_string(r.below(1000)); }

Vector3 vec(Rng& r, float lo, float hi) { return {r.range(lo, hi), r.range(lo, hi), r.range(lo, hi)}; }
Sphere sphere(Rng& r, float radius) { return {vec(r, -radius, radius), r.range(0.1f, radius)}; }
Frame frame(Rng& r, float extent) { return {vec(r, -extent, extent), heading_quaternion(r.below(16))}; }

Region make_region(std::uint64_t seed, std::vector<std::uint32_t>& scene_slots) {
  Rng r(seed, kRegionStream);
  Region g;
  g.id = kRegionId;
  g.header_a = 1;
  g.header_b = 0x00000003;
  g.name = "Marrowvale";
  g.land_params = words<8>(r);
  // Gentle steps low down, steeper ones for the peaks, always increasing.
  for (std::size_t i = 0; i < g.land_height_table.size(); ++i) {
    const auto k = static_cast<float>(i);
    g.land_height_table[i] = i <= 160 ? 2.0f * k : 320.0f + 5.0f * (k - 160.0f);
  }

  GameTime& t = g.game_time;
  for (auto& b : t.time_value) b = static_cast<std::uint8_t>(r.below(256));
  t.time_word_a = 7620;
  t.time_word_b = 30;
  t.time_word_c = 12;
  t.label = "Marrowvale Reckoning";
  for (std::uint32_t i = 0; i < 16; ++i) t.times_of_day.push_back({i * 476, i % 2 == 0, name(r, "Bell")});
  for (int i = 0; i < 7; ++i) t.name_list.push_back(name(r, "Day"));
  for (std::uint32_t i = 0; i < 4; ++i) t.seasons.push_back({i * 90, name(r, "Season")});

  g.parts_mask = 0x10 | 0x01 | 0x02 | 0x200;
  SkyDesc sky;
  for (auto& b : sky.value_a) b = static_cast<std::uint8_t>(r.below(256));
  for (auto& b : sky.value_b) b = static_cast<std::uint8_t>(r.below(256));
  for (int d = 0; d < 2; ++d) {
    DayGroup group{r.u32(), name(r, "Sky"), {}, {}};
    for (int i = 0; i < 5; ++i) group.sky_entries.push_back({words<9>(r)});
    for (int i = 0; i < 8; ++i) {
      SkyTimeOfDay tod{words<11>(r), {}};
      for (int k = 0; k < 3; ++k) tod.time_entries.push_back({words<6>(r)});
      group.sky_times.push_back(std::move(tod));
    }
    sky.day_groups.push_back(std::move(group));
  }
  g.sky = std::move(sky);

  SoundDesc sound;
  for (int i = 0; i < 20; ++i) {
    AmbientSTBDesc a{r.u32(), {}};
    for (int k = r.between(0, 6); k > 0; --k) a.ambient_entries.push_back({words<5>(r)});
    sound.ambient_descs.push_back(std::move(a));
  }
  g.sound = std::move(sound);

  // A few scene types are empty and a few lists name scenes the archive lacks, as in a world
  // that has been edited over the years.
  SceneDesc scenes;
  for (std::uint32_t k = 0; k < kSceneTypeCount; ++k) {
    SceneType st{r.u32() & 0xFFFF, {}};
    const int n = k % 37 == 5 ? 0 : r.between(1, 8);
    for (int i = 0; i < n; ++i) {
      st.scenes.push_back(r.chance(2) ? kMissingSceneBase + r.below(16) : kSceneBase + r.below(kSceneCount));
    }
    scenes.scene_types.push_back(std::move(st));
  }
  g.scene = std::move(scenes);

  TerrainDesc& terrain = g.terrain;
  for (std::size_t k = 0; k < kTerrainNames.size(); ++k) {
    TerrainType tt{kTerrainNames[k], r.u32() & 0xFF, {}};
    // Deep water and glacier carry no scenery at all.
    const int n = (k == 1 || k == 28) ? 0 : r.between(2, 12);
    for (int i = 0; i < n; ++i) {
      // Now and then an index past the region's scene types: the rule skips such vertices.
      tt.scene_type_indexes.push_back(r.chance(3) ? kSceneTypeCount + r.below(8) : r.below(kSceneTypeCount));
    }
    scene_slots.push_back(static_cast<std::uint32_t>(tt.scene_type_indexes.size()));
    terrain.terrain_types.push_back(std::move(tt));
  }
  terrain.surface_a = r.u32();
  terrain.surface_b = r.u32();
  for (int i = 0; i < 12; ++i) terrain.surface_pairs_a.push_back({r.u32(), r.u32()});
  for (int i = 0; i < 6; ++i) terrain.surface_pairs_b.push_back({r.u32(), r.u32()});
  for (int i = 0; i < 3; ++i) terrain.surface_pairs_c.push_back({r.u32(), r.u32()});
  for (int i = 0; i < 30; ++i) terrain.surface_entries.push_back({words<11>(r)});
  g.misc = RegionMisc{words<6>(r)};
  return g;
}

// ---- graphics objects

Polygon polygon(Rng& r, std::uint16_t vertex_count) {
  Polygon p;
  p.poly_flags = static_cast<std::uint8_t>(std::array{0x00, 0x04, 0x08, 0x0C, 0x01}[r.below(5)]);
  p.side_mode = static_cast<std::int32_t>(r.below(3));
  p.index_a = static_cast<std::uint16_t>(r.below(64));
  p.index_b = static_cast<std::uint16_t>(r.below(64));
  const int n = r.between(3, 4);
  for (int i = 0; i < n; ++i) {
    p.vertex_ids.push_back(static_cast<std::uint16_t>(r.below(vertex_count)));
    p.uv_indices_a.push_back(static_cast<std::uint8_t>(r.below(2)));
    p.uv_indices_b.push_back(static_cast<std::uint8_t>(r.below(2)));
  }
  return p;
}

std::vector<std::uint16_t> poly_ids(Rng& r, std::size_t polygons, int most) {
  std::vector<std::uint16_t> out;
  if (polygons == 0) return out;
  for (int i = r.between(0, most); i > 0; --i) out.push_back(static_cast<std::uint16_t>(r.below(polygons)));
  return out;
}

BspNode bsp(Rng& r, BspTreeKind kind, int depth, std::size_t polygons, float radius) {
  const bool drawing = kind == BspTreeKind::Drawing;
  if (depth == 0 || r.chance(25)) {
    BspLeaf leaf;
    leaf.leaf_id = r.below(256);
    if (kind == BspTreeKind::Physics) {
      leaf.leaf_flag = r.below(2);
      leaf.sphere = sphere(r, radius);
      leaf.poly_ids = poly_ids(r, polygons, 6);
    }
    return BspNode{std::move(leaf)};
  }
  const Plane plane{vec(r, -1.0f, 1.0f), r.range(-radius, radius)};
  if (drawing && r.chance(5)) {
    BspPortal portal;
    portal.plane = plane;
    portal.pos_child = Box<BspNode>(bsp(r, kind, depth - 1, polygons, radius));
    portal.neg_child = Box<BspNode>(bsp(r, kind, depth - 1, polygons, radius));
    portal.sphere = sphere(r, radius);
    portal.poly_ids = poly_ids(r, polygons, 4);
    for (int i = r.between(1, 3); i > 0; --i) {
      portal.portals.push_back({static_cast<std::uint16_t>(r.below(8)), static_cast<std::uint16_t>(r.below(64))});
    }
    return BspNode{std::move(portal)};
  }
  InternalNode node;
  node.plane = plane;
  node.pos_child = Box<BspNode>(bsp(r, kind, depth - 1, polygons, radius));
  if (r.chance(70)) node.neg_child = Box<BspNode>(bsp(r, kind, depth - 1, polygons, radius));
  node.sphere = sphere(r, radius);
  if (drawing) node.poly_ids = poly_ids(r, polygons, 8);
  return BspNode{std::move(node)};
}

// A mesh whose vertices fill an upright box of half-width `radius` and height `height`: trees,
// rocks and walls all reduce to such a box once the footprint rule takes their extremes.
GfxObj make_gfx(Rng& r, std::uint32_t id, std::uint16_t vertex_count, float radius, float height) {
  GfxObj g;
  g.id = id;
  g.flags = r.chance(20) ? 0x4 : 0;
  for (int i = r.between(0, 2); i > 0; --i) g.leading_ids.push_back(0x08000000 + r.below(4000));
  g.vertex_array.vertex_type = 1;
  for (std::uint16_t v = 0; v < vertex_count; ++v) {
    SWVertex sw;
    sw.origin = {r.range(-radius, radius), r.range(-radius, radius), r.range(0.0f, height)};
    sw.normal = vec(r, -1.0f, 1.0f);
    for (int k = r.between(1, 2); k > 0; --k) sw.uvs.push_back({r.unit(), r.unit()});
    g.vertex_array.vertices.emplace(v, std::move(sw));
  }
  g.vertex_array.vertex_count = vertex_count;
  g.middle_vector = {0.0f, 0.0f, height * 0.5f};
  const std::uint16_t drawing = std::min<std::uint16_t>(400, vertex_count / 2);
  for (std::uint16_t p = 0; p < drawing; ++p) g.drawing_polygons.emplace(p, polygon(r, vertex_count));
  g.drawing_bsp = bsp(r, BspTreeKind::Drawing, 5, drawing, radius);
  if (r.chance(30)) {
    const std::uint16_t physics = std::max<std::uint16_t>(1, vertex_count / 6);
    for (std::uint16_t p = 0; p < physics; ++p) g.physics_polygons.emplace(p, polygon(r, vertex_count));
    g.physics_bsp = bsp(r, BspTreeKind::Physics, 4, physics, radius);
  }
  if (r.chance(10)) g.trailing_id = r.chance(50) ? 0 : 0x05000000 + r.below(4000);
  return g;
}

// Scenery meshes: mostly small to medium, a few heavy ones; sizes from grass tufts to big trees.
GfxObj make_scenery_gfx(Rng& r, std::uint32_t id) {
  const float u = r.unit();
  const auto vertices = static_cast<std::uint16_t>(20 + static_cast<int>(480.0f * u * u));
  static constexpr std::array<std::pair<float, float>, 5> kKinds = {
      {{0.3f, 0.6f}, {0.6f, 1.5f}, {0.4f, 2.5f}, {1.5f, 3.0f}, {2.5f, 4.0f}}};
  const auto [lo, hi] = kKinds[r.below(kKinds.size())];
  const float radius = r.range(lo, hi);
  return make_gfx(r, id, vertices, radius, radius * r.range(1.0f, 4.0f));
}

GfxObj make_building_gfx(Rng& r, std::uint32_t id) {
  const auto vertices = static_cast<std::uint16_t>(r.between(100, 500));
  const float radius = r.range(5.0f, 12.0f);
  return make_gfx(r, id, vertices, radius, r.range(6.0f, 20.0f));
}

// Meshes without vertices: the mesh lookup answers nothing for them.
GfxObj make_empty_gfx(Rng& r, std::uint32_t id, bool typed) {
  GfxObj g;
  g.id = id;
  g.vertex_array.vertex_type = typed ? 2 : 1;
  g.vertex_array.vertex_count = typed ? r.below(8) : 0;
  g.middle_vector = vec(r, -1.0f, 1.0f);
  return g;
}

// ---- setup models

AnimationHook hook(Rng& r) {
  AnimationHook h;
  h.hook_type = r.below(kMaxAnimationHookType + 1);
  h.aux_word = r.u32();
  if (h.hook_type == 5) {
    const bool wide = r.chance(50);
    h.payload = {static_cast<std::uint8_t>(r.below(256)), static_cast<std::uint8_t>(r.below(256)),
                 static_cast<std::uint8_t>(wide ? 0x80 | r.below(128) : r.below(128))};
    if (wide) h.payload.insert(h.payload.end(), {static_cast<std::uint8_t>(r.below(256)), 0});
  } else {
    h.payload.resize(*animation_hook_payload_size(h.hook_type));
    for (auto& b : h.payload) b = static_cast<std::uint8_t>(r.below(256));
  }
  return h;
}

SetupModel make_setup(Rng& r, std::uint32_t id, std::vector<std::uint32_t> parts) {
  SetupModel s;
  s.id = id;
  s.flags = r.chance(30) ? 0x4 : 0;
  s.parts = std::move(parts);
  const auto n = s.parts.size();
  if (r.chance(40)) {
    for (std::size_t i = 0; i < n; ++i) s.part_words.push_back(r.below(4));
  }
  if (r.chance(40)) {
    for (std::size_t i = 0; i < n; ++i) s.part_vectors.push_back({1.0f, 1.0f, 1.0f});
  }
  for (int i = r.between(0, 2); i > 0; --i) {
    const std::uint32_t key = r.below(16);
    s.locations_a[key] = {r.below(8), frame(r, 2.0f)};
  }
  if (r.chance(20)) s.locations_b[3] = {r.below(8), frame(r, 2.0f)};
  for (const std::uint32_t key : {0x65u, 0x00u, 0x66u}) {
    if (key != 0 && !r.chance(30)) continue;
    PlacementType p;
    for (std::size_t i = 0; i < n; ++i) p.frames.push_back(frame(r, 3.0f));
    for (int k = r.between(0, 3); k > 0; --k) p.hooks.push_back(hook(r));
    s.placements[key] = std::move(p);
  }
  for (int i = r.between(0, 2); i > 0; --i) {
    s.cyl_spheres.push_back({vec(r, -1.0f, 1.0f), r.range(0.2f, 2.0f), r.range(0.5f, 6.0f)});
  }
  for (int i = r.between(0, 3); i > 0; --i) s.spheres.push_back(sphere(r, 3.0f));
  for (auto& v : s.scalars) v = r.u32();
  s.sphere_a = sphere(r, 4.0f);
  s.sphere_b = sphere(r, 4.0f);
  if (r.chance(10)) {
    s.lights[0] = {frame(r, 1.0f), r.u32(), r.range(0.0f, 2.0f), r.range(0.0f, 10.0f), r.range(0.0f, 1.0f)};
  }
  for (auto& t : s.trailing_ids) {
    if (r.chance(30)) t = 0x04000000 + r.below(2000);
  }
  return s;
}

std::vector<std::uint32_t> pick_parts(Rng& r, std::uint32_t base, std::uint32_t count, int lo, int hi) {
  std::vector<std::uint32_t> out;
  for (int i = r.between(lo, hi); i > 0; --i) out.push_back(base + r.below(count));
  // Now and then the same part twice: its vertices then count twice in the footprint.
  if (!out.empty() && r.chance(5)) out.push_back(out.front());
  return out;
}

// ---- scenes

// A template's model: mostly real scenery, sometimes one the mesh lookup cannot resolve.
std::uint32_t scenery_model(Rng& r) {
  const std::uint32_t roll = r.below(100);
  if (roll < 58) return kScenerySetupBase + r.below(kScenerySetupCount);
  if (roll < 92) return kSceneryGfxBase + r.below(kSceneryGfxCount);
  if (roll < 94) return kMissingGfxBase + r.below(16);
  if (roll < 95) return kMissingSetupBase + r.below(16);
  if (roll < 96) return kForeignModels[r.below(kForeignModels.size())];
  if (roll < 98) return kEmptyGfxBase + r.below(kEmptyGfxCount);
  return kHollowSetupBase + r.below(kHollowSetupCount);
}

// The shaped model that takes the place of a random one: a setup becomes a tree, a graphics
// object a bush or a rock, now and then the arrow. Ids that name no real scenery (missing,
// foreign, empty, hollow) stay as they are.
std::uint32_t shaped_scenery(std::uint32_t model_id) {
  if (model_id >= kScenerySetupBase && model_id < kScenerySetupBase + kScenerySetupCount) {
    return kTreeSetupBase + (model_id - kScenerySetupBase) % kTreeCount;
  }
  if (model_id >= kSceneryGfxBase && model_id < kSceneryGfxBase + kSceneryGfxCount) {
    const std::uint32_t k = model_id - kSceneryGfxBase;
    if (k % 16 == 0) return kArrowSetup;
    return k % 2 == 1 ? kBushGfxBase + k / 2 % kBushCount : kRockGfxBase + k / 2 % kRockCount;
  }
  return model_id;
}

ObjectDesc make_template(Rng& r, Density density, Models models) {
  ObjectDesc t;
  t.obj_id = scenery_model(r);
  if (models == Models::Shaped) t.obj_id = shaped_scenery(t.obj_id);
  t.frame.origin = r.chance(15) ? Vector3{0.0f, 0.0f, r.range(0.0f, 1.0f)}
                                : Vector3{r.range(0.0f, 12.0f), r.range(0.0f, 12.0f), r.range(0.0f, 1.0f)};
  t.frame.orientation = heading_quaternion(r.below(16));
  const std::uint32_t f = r.below(100);
  if (f < 6) {
    t.frequency = 0.0f;
  } else if (f < 11) {
    t.frequency = r.chance(50) ? 1.0f : r.range(1.0f, 1.6f);
  } else {
    t.frequency = r.range(0.02f, 0.97f);
  }
  const bool displaced = r.chance(75);
  t.displace_x = displaced ? r.range(2.0f, 12.0f) : 0.0f;
  t.displace_y = displaced ? r.range(2.0f, 12.0f) : (r.chance(10) ? -1.0f : 0.0f);
  if (r.chance(30)) {
    t.min_scale = t.max_scale = r.chance(50) ? 1.0f : r.range(0.7f, 1.4f);
  } else {
    t.min_scale = r.range(0.6f, 1.0f);
    t.max_scale = r.range(1.0f, 1.6f);
  }
  const std::uint32_t rot = r.below(100);
  t.max_rotation = rot < 25 ? 0.0f : rot < 35 ? 90.0f : rot < 40 ? r.range(10.0f, 60.0f) : 360.0f;
  // Slope ranges in radians, with the share of templates (in percent) that gets each: most accept
  // any ground, some only gentle or only steep ground, a few only the flattest, a few none at all.
  static constexpr std::array<std::array<float, 3>, 6> kSlopes = {{
      {55, 0.0f, 1.5707964f}, {20, 0.0f, 0.5f}, {10, 0.0f, 0.8f}, {9, 0.35f, 1.2f}, {3, 0.0f, 0.02f}, {3, 2.0f, 1.0f}}};
  // A sparse world's: only a few templates accept any ground.
  static constexpr std::array<std::array<float, 3>, 6> kSparseSlopes = {{
      {12, 0.0f, 1.5707964f}, {38, 0.0f, 0.3f}, {25, 0.0f, 0.6f}, {17, 0.25f, 1.2f}, {5, 0.0f, 0.02f}, {3, 2.0f, 1.0f}}};
  auto roll = static_cast<float>(r.below(100));
  for (const auto& [share, lo, hi] : density == Density::Sparse ? kSparseSlopes : kSlopes) {
    t.min_slope = lo;
    t.max_slope = hi;
    if (roll < share) break;
    roll -= share;
  }
  t.word_a = word(r);
  t.word_b = word(r);
  t.external_id = r.chance(3) ? 0x11000000 + r.below(64) : 0;
  if (density == Density::Sparse) t.frequency *= 0.5f;
  return t;
}

Scene make_scene(Rng& r, std::uint32_t id, bool empty, Density density, Models models) {
  Scene s;
  s.id = id;
  if (empty) return s;
  const int n = std::min(14, r.between(1, 8) + r.between(0, 6));
  for (int i = 0; i < n; ++i) s.objects.push_back(make_template(r, density, models));
  return s;
}

// Adds records in call order; about a third are stored compressed. The first failure is kept and
// every later call does nothing.
class Adder {
 public:
  Adder(ArchiveWriter& w, std::uint64_t seed) : w_(w), r_(seed, kStorageStream) {}

  template <class Record>
  void operator()(std::uint32_t id, const Record& record) {
    AddOptions o;
    o.compress = r_.below(3) == 0;
    o.timestamp = 0x3A000000 + r_.below(0x01000000);
    o.version = r_.below(3);
    if (error_) return;
    if (auto added = w_.add(id, encode(record), o); !added) error_ = std::move(added).error();
  }

  const std::optional<DatError>& error() const { return error_; }

 private:
  ArchiveWriter& w_;
  Rng r_;
  std::optional<DatError> error_;
};

// Setups whose footprint comes out empty (no parts; only missing or vertex-less parts), and
// some whose footprint comes from their one good part alone, `good_base + i`; with `resting`,
// that part rests where it was modelled rather than somewhere within 3 m of it.
void add_hollow_setups(Adder& add, Rng& s, std::uint32_t good_base, bool resting) {
  for (std::uint32_t i = 0; i < kHollowSetupCount; ++i) {
    std::vector<std::uint32_t> parts;
    if (i % 4 == 1) parts = {kMissingGfxBase + i, kMissingGfxBase + i + 1};
    if (i % 4 == 2) parts = {kEmptyGfxBase + i % kEmptyGfxCount, kMissingGfxBase + i};
    if (i % 4 == 3) parts = {kMissingGfxBase + i, good_base + i};
    SetupModel setup = make_setup(s, kHollowSetupBase + i, std::move(parts));
    if (resting) {
      for (Frame& f : setup.placements[0].frames) f.origin = {};
    }
    add(kHollowSetupBase + i, setup);
  }
}

// The random models: point clouds of the sizes of real scenery and buildings, with polygons
// and trees of random shape.
void add_random_models(Adder& add, std::uint64_t seed, Catalogue& cat) {
  Rng g(seed, kGfxStream);
  for (std::uint32_t i = 0; i < kSceneryGfxCount; ++i) {
    add(kSceneryGfxBase + i, make_scenery_gfx(g, kSceneryGfxBase + i));
  }
  for (std::uint32_t i = 0; i < kBuildingGfxCount; ++i) {
    add(kBuildingGfxBase + i, make_building_gfx(g, kBuildingGfxBase + i));
  }
  for (std::uint32_t i = 0; i < kEmptyGfxCount; ++i) {
    add(kEmptyGfxBase + i, make_empty_gfx(g, kEmptyGfxBase + i, i % 2 == 0));
  }

  Rng s(seed, kSetupStream);
  for (std::uint32_t i = 0; i < kScenerySetupCount; ++i) {
    auto parts = pick_parts(s, kSceneryGfxBase, kSceneryGfxCount, 1, 4);
    add(kScenerySetupBase + i, make_setup(s, kScenerySetupBase + i, std::move(parts)));
  }
  for (std::uint32_t i = 0; i < kBuildingSetupCount; ++i) {
    auto parts = pick_parts(s, kBuildingGfxBase, kBuildingGfxCount, 2, 6);
    add(kBuildingSetupBase + i, make_setup(s, kBuildingSetupBase + i, std::move(parts)));
  }
  add_hollow_setups(add, s, kSceneryGfxBase, false);

  for (std::uint32_t i = 0; i < kBuildingSetupCount; ++i) cat.building_models.push_back(kBuildingSetupBase + i);
  for (std::uint32_t i = 0; i < kBuildingGfxCount; i += 2) cat.building_models.push_back(kBuildingGfxBase + i);
  cat.building_models.push_back(kMissingSetupBase + 0x100);  // a ruin whose model is gone
  for (std::uint32_t i = 0; i < 64; ++i) cat.stab_models.push_back(kScenerySetupBase + i * 5);
}

// The shaped models, and beside them the records a world of years holds: meshes without vertices
// and setups without a good part, which the scenes still name.
void add_shaped_models(Adder& add, std::uint64_t seed, Catalogue& cat) {
  ShapedModels shapes = make_shaped_models(seed);
  for (const GfxObj& g : shapes.graphics) add(g.id, g);
  Rng g(seed, kGfxStream);
  for (std::uint32_t i = 0; i < kEmptyGfxCount; ++i) {
    add(kEmptyGfxBase + i, make_empty_gfx(g, kEmptyGfxBase + i, i % 2 == 0));
  }
  for (const SetupModel& s : shapes.setups) add(s.id, s);
  Rng s(seed, kSetupStream);
  add_hollow_setups(add, s, kRockGfxBase, true);

  cat.building_models = std::move(shapes.houses);
  cat.building_models.push_back(kMissingSetupBase + 0x100);  // a ruin whose model is gone
  cat.stab_models = std::move(shapes.objects);
}

}  // namespace

DatResult<Catalogue> add_catalogue(ArchiveWriter& portal, std::uint64_t seed, Density density, Models models) {
  Catalogue cat;
  cat.models = models;
  Adder add(portal, seed);
  Region region = make_region(seed, cat.scene_slots);
  cat.height_table = region.land_height_table;
  add(kRegionId, region);
  if (models == Models::Shaped) {
    add_shaped_models(add, seed, cat);
  } else {
    add_random_models(add, seed, cat);
  }

  Rng sc(seed, kSceneStream);
  for (std::uint32_t i = 0; i < kSceneCount; ++i) {
    add(kSceneBase + i, make_scene(sc, kSceneBase + i, i % 97 == 13, density, models));
  }
  if (add.error()) return std::unexpected(*add.error());
  return cat;
}

}  // namespace marrowvale::synth
