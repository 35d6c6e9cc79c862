// mesh-dump DAT_DIR MODE SUBDIVIDE LANDBLOCK [MODEL_ID...]: a landblock's terrain mesh and the
// meshes of every model standing on it (its placements', static objects' and buildings', with the
// ids given, ascending), written from the C++ World with every float as its bits. The C# and
// Python tests write the same text through the C face and compare: a mesh that crossed a binding
// is then the C++ one field for field, not merely a plausible one.
//
//   terrain 0xXXYY MODE SUBDIVISION VERTICES TRIANGLES
//   v X Y Z NX NY NZ                   (each float as 8 hexadecimal digits of its bits)
//   t A B C
//   model 0xXXXXXXXX VERTICES TRIANGLES BOUNDS   (BOUNDS: six floats, or "none")
//   v X Y Z NX NY NZ
//   t A B C SURFACE TWO_SIDED          (SURFACE decimal, -1 for none)
//   left-out PART_INDEX 0xXXXXXXXX KIND
//   model 0xXXXXXXXX error KIND        (a model whose mesh is an error)

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string_view>

#include "marrowvale/world/mesh.hpp"
#include "marrowvale/world/world.hpp"

namespace mv = marrowvale;

namespace {

bool parse_hex(std::string_view text, std::uint32_t& value) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
  return !text.empty() && ec == std::errc{} && ptr == end;
}

void bits(const mv::Vector3& v) {
  std::printf(" %08X %08X %08X", std::bit_cast<std::uint32_t>(v.x), std::bit_cast<std::uint32_t>(v.y),
              std::bit_cast<std::uint32_t>(v.z));
}

void vertices(const std::vector<mv::Vector3>& positions, const std::vector<mv::Vector3>& normals) {
  for (std::size_t i = 0; i < positions.size(); ++i) {
    std::printf("v");
    bits(positions[i]);
    bits(normals[i]);
    std::printf("\n");
  }
}

void terrain(const mv::TerrainMesh& m) {
  std::printf("terrain 0x%04X %s %u %zu %zu\n", m.landblock, mv::to_string(m.mode).data(), m.subdivision,
              m.positions.size(), m.triangles.size());
  vertices(m.positions, m.normals);
  for (const auto& t : m.triangles) std::printf("t %u %u %u\n", t[0], t[1], t[2]);
}

void model(const mv::ModelMesh& m) {
  std::printf("model 0x%08X %zu %zu", m.model_id, m.positions.size(), m.triangles.size());
  if (m.bounds) {
    bits(m.bounds->min);
    bits(m.bounds->max);
  } else {
    std::printf(" none");
  }
  std::printf("\n");
  vertices(m.positions, m.normals);
  for (std::size_t i = 0; i < m.triangles.size(); ++i) {
    const auto& t = m.triangles[i];
    std::printf("t %u %u %u %lld %u\n", t[0], t[1], t[2], m.surfaces[i] ? static_cast<long long>(*m.surfaces[i]) : -1LL,
                unsigned{m.two_sided[i]});
  }
  for (const mv::LeftOutPart& p : m.left_out) {
    std::printf("left-out %u 0x%08X %s\n", p.part_index, p.id, mv::to_string(p.kind).data());
  }
}

int fail(const mv::Error& e) {
  std::fprintf(stderr, "mesh-dump: %s\n", e.joined().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t subdivide = 0;
  std::uint32_t id = 0;
  if (argc < 5) {
    std::fputs("usage: mesh-dump DAT_DIR MODE SUBDIVIDE LANDBLOCK [MODEL_ID...]\n", stderr);
    return 2;
  }
  const auto mode = mv::bake_mode_from_str(argv[2]);
  if (!mode || !parse_hex(argv[4], id) || id > 0xFFFF ||
      std::from_chars(argv[3], argv[3] + std::string_view(argv[3]).size(), subdivide).ec != std::errc{}) {
    std::fputs("usage: mesh-dump DAT_DIR MODE SUBDIVIDE LANDBLOCK [MODEL_ID...]\n", stderr);
    return 2;
  }
  std::set<std::uint32_t> models;
  for (int i = 5; i < argc; ++i) {
    std::uint32_t model_id = 0;
    if (!parse_hex(argv[i], model_id)) return 2;
    models.insert(model_id);
  }
  mv::WorldOptions options;
  options.mode = *mode;
  auto world = mv::World::open(argv[1], options);
  if (!world) return fail(world.error());
  const auto landblock_id = static_cast<std::uint16_t>(id);
  auto lb = world->landblock(landblock_id);
  if (!lb) return fail(lb.error());
  if (*lb) terrain(mv::terrain_mesh(**lb, subdivide));
  auto placements = world->placements(landblock_id);
  if (!placements) return fail(placements.error());
  if (*placements) {
    for (const auto& p : **placements) models.insert(p.obj_id);
  }
  auto objects = world->objects(landblock_id);
  if (!objects) return fail(objects.error());
  for (const auto& o : objects->objects) models.insert(o.model_id);
  for (const auto& b : objects->buildings) models.insert(b.model.model_id);
  for (const std::uint32_t model_id : models) {
    auto mesh = world->model_mesh(model_id);
    if (mesh) {
      model(**mesh);
    } else {
      std::printf("model 0x%08X error %s\n", model_id, mv::to_string(mesh.error().kind()).data());
    }
  }
  return 0;
}
