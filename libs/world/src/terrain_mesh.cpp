#include <algorithm>
#include <cmath>

#include "marrowvale/world/mesh.hpp"
#include "marrowvale/world/world.hpp"
#include "vector_math.hpp"

namespace marrowvale {

TerrainMesh terrain_mesh(const Landblock& landblock, unsigned subdivision) {
  TerrainMesh out;
  out.landblock = landblock.id;
  out.mode = landblock.mode;
  const bool strict = landblock.mode == BakeMode::Strict;
  const unsigned n = strict ? std::clamp(subdivision, 1u, kMaxTerrainSubdivision) : 1u;
  out.subdivision = n;
  const unsigned side = 8 * n + 1;
  out.positions.reserve(std::size_t{side} * side);
  for (unsigned i = 0; i < side; ++i) {
    for (unsigned j = 0; j < side; ++j) {
      const auto x = static_cast<float>(kCellMetres * i / n);
      const auto y = static_cast<float>(kCellMetres * j / n);
      // Ace-compat ground is the vertices' own triangles; strict ground is the bilinear surface,
      // sampled where its placements' heights come from.
      const float z = strict ? landblock.ground_height(x, y) : landblock.heights[9 * i + j];
      out.positions.push_back({x, y, z});
    }
  }
  out.triangles.reserve(std::size_t{128} * n * n);
  for (unsigned cx = 0; cx < 8; ++cx) {
    for (unsigned cy = 0; cy < 8; ++cy) {
      const bool sw_ne = landblock.split(cx, cy) == CellSplit::SwNe;
      for (unsigned a = 0; a < n; ++a) {
        for (unsigned b = 0; b < n; ++b) {
          const std::uint32_t sw = side * (n * cx + a) + (n * cy + b);
          const std::uint32_t se = sw + side;
          const std::uint32_t nw = sw + 1;
          const std::uint32_t ne = se + 1;
          if (sw_ne) {
            out.triangles.push_back({sw, se, ne});
            out.triangles.push_back({sw, ne, nw});
          } else {
            out.triangles.push_back({sw, se, nw});
            out.triangles.push_back({se, ne, nw});
          }
        }
      }
    }
  }
  // Area-weighted: each triangle adds its unnormalised normal to its corners. Every one of them
  // points up, since the corners run counter-clockwise over the ground plan.
  std::vector<D3> sums(out.positions.size());
  for (const auto& t : out.triangles) {
    const D3 n = area_normal(out.positions[t[0]], out.positions[t[1]], out.positions[t[2]]);
    for (const std::uint32_t v : t) sums[v] = sums[v] + n;
  }
  out.normals.reserve(sums.size());
  for (const D3& s : sums) out.normals.push_back(unit(s).value_or(Vector3{0.0f, 0.0f, 1.0f}));
  return out;
}

}  // namespace marrowvale
