// A model's mesh from any graphics object the reader accepts, alone and as the part of a setup
// under any scale and pose: every triangle names a vertex of the mesh, every normal has unit
// length, the per-triangle lists run beside the triangles, and the bounds hold every position.
// The input is a 32-byte prefix (the part's scale and resting frame) and the object's payload.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "marrowvale/dat/gfx_obj.hpp"
#include "model_mesh.hpp"
#include "support.hpp"

using namespace marrowvale;

namespace {

void check_mesh(const ModelMesh& m) {
  fuzz::check(m.normals.size() == m.positions.size(), "a normal per position");
  fuzz::check(m.surfaces.size() == m.triangles.size() && m.two_sided.size() == m.triangles.size(),
              "a surface and a side per triangle");
  for (const auto& t : m.triangles) {
    for (const std::uint32_t v : t) fuzz::check(v < m.positions.size(), "a triangle names a vertex of the mesh");
  }
  for (const Vector3& n : m.normals) {
    const double len = std::sqrt(double{n.x} * n.x + double{n.y} * n.y + double{n.z} * n.z);
    fuzz::check(std::fabs(len - 1.0) < 1e-5, "a normal of unit length");
  }
  fuzz::check(m.bounds.has_value() == !m.triangles.empty(), "bounds exactly when there are triangles");
  if (!m.bounds) return;
  for (const Vector3& p : m.positions) {
    if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) continue;
    fuzz::check(!(p.x < m.bounds->min.x || p.y < m.bounds->min.y || p.z < m.bounds->min.z), "bounds hold a position");
    fuzz::check(!(p.x > m.bounds->max.x || p.y > m.bounds->max.y || p.z > m.bounds->max.z), "bounds hold a position");
  }
}

float float_at(const std::uint8_t* data, std::size_t i) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, data + 4 * i, 4);
  return std::bit_cast<float>(bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kPrefix = 32;
  if (size < kPrefix) return 0;
  Cursor cursor(fuzz::bytes(data + kPrefix, size - kPrefix));
  auto gfx = GfxObj::unpack(cursor);
  if (!gfx) return 0;
  const ModelMesh alone = gfx_obj_mesh(*gfx);
  check_mesh(alone);

  SetupModel setup;
  setup.id = 0x02000001;
  setup.flags = 0x2;
  setup.parts = {(gfx->id & 0x00FFFFFFu) | 0x01000000u};
  setup.part_vectors = {{float_at(data, 0), float_at(data, 1), float_at(data, 2)}};
  PlacementType rest;
  rest.frames = {Frame{{0, 0, float_at(data, 3)},
                       {float_at(data, 4), float_at(data, 5), float_at(data, 6), float_at(data, 7)}}};
  setup.placements[0] = rest;
  auto placed = setup_mesh(setup, [&](std::uint32_t) -> Result<const GfxObj*> { return &*gfx; });
  fuzz::check(placed.has_value(), "a part that is there is assembled");
  check_mesh(*placed);
  fuzz::check(placed->triangles.size() == alone.triangles.size(), "a part keeps its triangles");
  return 0;
}
