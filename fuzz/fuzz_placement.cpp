// The placement rule over hostile records: any terrain words and heights, and templates, meshes,
// height tables and building boxes whose floats are any bit pattern (NaN, infinities, zero or
// negative scales). The rule has no failure path, so it must not trip the sanitizers, must keep
// every placement it emits on the landblock (or NaN, which no bound test can drop), must give
// the same list twice, and every placement must format as one line.

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fixed6.hpp"
#include "marrowvale/stravik/engine.hpp"
#include "support.hpp"

using namespace marrowvale;

namespace {

float any_float(FuzzedDataProvider& in) {
  // Mostly small, ordinary values so candidates get far into the rule; now and then any bits.
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return std::bit_cast<float>(in.ConsumeIntegral<std::uint32_t>());
  return static_cast<float>(in.ConsumeIntegralInRange<int>(-400, 400)) / 8.0f;
}

class Lookups final : public SceneryLookups {
 public:
  SceneTemplates templates{std::vector<ObjectDesc>{}};
  MeshFootprint footprint{std::vector<Vector3>{}};
  bool scene_present = true;

  const SceneTemplates* scene(std::uint32_t) override { return scene_present ? &templates : nullptr; }
  // Odd model ids have the footprint, even ones none.
  const MeshFootprint* mesh(std::uint32_t id) override {
    return (id & 1) != 0 && !footprint.empty() ? &footprint : nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);

  Region region;
  for (float& h : region.land_height_table) h = any_float(in);
  if (in.ConsumeBool()) {
    SceneDesc scenes;
    scenes.scene_types.resize(in.ConsumeIntegralInRange<std::size_t>(0, 3));
    for (SceneType& t : scenes.scene_types) t.scenes.resize(in.ConsumeIntegralInRange<std::size_t>(0, 3), 0x12000001);
    region.scene = scenes;
  }
  region.terrain.terrain_types.resize(in.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (TerrainType& t : region.terrain.terrain_types) {
    t.scene_type_indexes.resize(in.ConsumeIntegralInRange<std::size_t>(0, 3));
    for (std::uint32_t& k : t.scene_type_indexes) k = in.ConsumeIntegralInRange<std::uint32_t>(0, 4);
  }

  CellLandblock landblock;
  for (std::uint16_t& w : landblock.terrain)
    w = in.ConsumeIntegral<std::uint16_t>() & 0xF80F;  // terrain types 0 to 3 only
  for (std::uint8_t& h : landblock.height) h = in.ConsumeIntegral<std::uint8_t>();
  const std::uint32_t base = in.ConsumeIntegral<std::uint32_t>();

  Lookups lookups;
  lookups.scene_present = in.ConsumeIntegralInRange<int>(0, 15) != 0;
  std::vector<ObjectDesc> templates(in.ConsumeIntegralInRange<std::size_t>(0, 6));
  for (ObjectDesc& t : templates) {
    t.obj_id = in.ConsumeIntegral<std::uint32_t>();
    t.frame.origin = {any_float(in), any_float(in), any_float(in)};
    t.frequency = any_float(in);
    t.displace_x = any_float(in);
    t.displace_y = any_float(in);
    t.min_scale = any_float(in);
    t.max_scale = any_float(in);
    t.max_rotation = any_float(in);
    t.min_slope = any_float(in);
    t.max_slope = any_float(in);
    t.external_id = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? 1 : 0;
  }
  lookups.templates = SceneTemplates(templates);
  std::vector<Vector3> vertices(in.ConsumeIntegralInRange<std::size_t>(0, 5));
  for (Vector3& v : vertices) v = {any_float(in), any_float(in), any_float(in)};
  lookups.footprint = MeshFootprint(std::move(vertices));
  std::vector<FootprintBox> buildings(in.ConsumeIntegralInRange<std::size_t>(0, 3));
  for (FootprintBox& b : buildings) b = {any_float(in), any_float(in), any_float(in), any_float(in)};
  const BakeMode mode = in.ConsumeBool() ? BakeMode::Strict : BakeMode::AceCompat;

  const auto first = bake_landblock_impl(region, landblock, base, lookups, buildings, mode);
  const auto second = bake_landblock_impl(region, landblock, base, lookups, buildings, mode);
  // Bytes rather than values, so NaN fields compare equal to themselves.
  fuzz::check(
      first.size() == second.size() &&
          (first.empty() || std::memcmp(first.data(), second.data(), first.size() * sizeof(SceneryPlacement)) == 0),
      "the same inputs give another list");
  fuzz::check(first.size() <= 81 * templates.size(), "more placements than candidates");

  char line[kMaxPlacementLineBytes];
  for (const SceneryPlacement& p : first) {
    fuzz::check(!(p.x < 0.0f || p.x > 192.0f || p.y < 0.0f || p.y > 192.0f), "a placement off the landblock");
    fuzz::check(p.source_cell_x <= 8 && p.source_cell_y <= 8, "a source vertex off the grid");
    fuzz::check(p.source_obj_idx < templates.size(), "a template index past the scene");
    fuzz::check(p.obj_id == templates[p.source_obj_idx].obj_id, "another template's model");
    fuzz::check((p.obj_id & 1) != 0 && templates[p.source_obj_idx].external_id == 0,
                "a template without footprint or with an external id was placed");
    const char* end = format_placement_line(line, p);
    fuzz::check(end > line && end <= line + sizeof line && end[-1] == '\n', "a placement line too long or unended");
  }
  return 0;
}
