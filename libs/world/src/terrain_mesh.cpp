#include <algorithm>
#include <cmath>

#include "marrowvale/world/mesh.hpp"
#include "marrowvale/world/world.hpp"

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
  std::vector<std::array<double, 3>> sums(out.positions.size(), {0.0, 0.0, 0.0});
  for (const auto& t : out.triangles) {
    const Vector3& p0 = out.positions[t[0]];
    const Vector3& p1 = out.positions[t[1]];
    const Vector3& p2 = out.positions[t[2]];
    const double ax = double{p1.x} - p0.x, ay = double{p1.y} - p0.y, az = double{p1.z} - p0.z;
    const double bx = double{p2.x} - p0.x, by = double{p2.y} - p0.y, bz = double{p2.z} - p0.z;
    const std::array<double, 3> c{ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
    for (const std::uint32_t v : t) {
      for (int k = 0; k < 3; ++k) sums[v][static_cast<std::size_t>(k)] += c[static_cast<std::size_t>(k)];
    }
  }
  out.normals.reserve(sums.size());
  for (const auto& s : sums) {
    const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    if (!std::isfinite(len) || len == 0) {
      out.normals.push_back({0.0f, 0.0f, 1.0f});
    } else {
      out.normals.push_back(
          {static_cast<float>(s[0] / len), static_cast<float>(s[1] / len), static_cast<float>(s[2] / len)});
    }
  }
  return out;
}

}  // namespace marrowvale
