#include "model_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "vector_math.hpp"

namespace marrowvale {
namespace {

constexpr std::uint32_t kGfxObjClass = 0x01;
// A setup stores a default scale per part when this flag is set.
constexpr std::uint32_t kSetupHasPartScales = 0x2;

constexpr Vector3 kUp{0.0f, 0.0f, 1.0f};

std::optional<MeshBounds> bounds_of(const ModelMesh& mesh) {
  if (mesh.triangles.empty()) return std::nullopt;
  MeshBounds b{mesh.positions.front(), mesh.positions.front()};
  for (const Vector3& p : mesh.positions) {
    b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y), std::min(b.min.z, p.z)};
    b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y), std::max(b.max.z, p.z)};
  }
  return b;
}

// A unit quaternion's rotation, in double precision.
struct Rotation {
  double w = 1, x = 0, y = 0, z = 0;
  D3 apply(D3 v) const {
    // v + 2w(q × v) + 2 q × (q × v), with q the vector part.
    const D3 q{x, y, z};
    const D3 t = cross(q, v);
    const D3 t2{2 * t.x, 2 * t.y, 2 * t.z};
    const D3 u = cross(q, t2);
    return {v.x + w * t2.x + u.x, v.y + w * t2.y + u.y, v.z + w * t2.z + u.z};
  }
};

Rotation rotation_of(const Quaternion& q) {
  const double n = std::sqrt(double{q.w} * q.w + double{q.x} * q.x + double{q.y} * q.y + double{q.z} * q.z);
  // A quaternion with a NaN or an infinity names no rotation; like a zero one, it leaves the part
  // as it is rather than making every position NaN.
  if (n == 0 || !std::isfinite(n)) return {};
  return {q.w / n, q.x / n, q.y / n, q.z / n};
}

// Appends `part` to `out`, scaled by `scale` and then moved by `frame`.
void append_part(ModelMesh& out, const ModelMesh& part, const Vector3& scale, const Frame& frame) {
  const Rotation r = rotation_of(frame.orientation);
  const D3 s = d3(scale);
  const D3 o = d3(frame.origin);
  // Normals go through the inverse transpose of the scale: the cofactors, signed by the
  // determinant, which needs no division and so survives a zero component.
  const double det = s.x * s.y * s.z;
  const double sign = det < 0 ? -1.0 : 1.0;
  const D3 cof{sign * s.y * s.z, sign * s.x * s.z, sign * s.x * s.y};
  const auto base = static_cast<std::uint32_t>(out.positions.size());
  for (std::size_t i = 0; i < part.positions.size(); ++i) {
    const D3 p = d3(part.positions[i]);
    const D3 moved = r.apply({p.x * s.x, p.y * s.y, p.z * s.z});
    out.positions.push_back({static_cast<float>(moved.x + o.x), static_cast<float>(moved.y + o.y),
                             static_cast<float>(moved.z + o.z)});
    const D3 n = d3(part.normals[i]);
    const D3 turned = r.apply({n.x * cof.x, n.y * cof.y, n.z * cof.z});
    // A zero or non-finite scale can leave a normal with no direction at all.
    out.normals.push_back(unit(turned).value_or(unit(r.apply(d3(kUp))).value_or(kUp)));
  }
  for (const auto& t : part.triangles) {
    // A mirror turns a counter-clockwise triangle clockwise; reversing it keeps its front.
    if (det < 0) {
      out.triangles.push_back({base + t[0], base + t[2], base + t[1]});
    } else {
      out.triangles.push_back({base + t[0], base + t[1], base + t[2]});
    }
  }
  out.surfaces.insert(out.surfaces.end(), part.surfaces.begin(), part.surfaces.end());
  out.two_sided.insert(out.two_sided.end(), part.two_sided.begin(), part.two_sided.end());
}

}  // namespace

std::string_view to_string(LeftOutKind kind) {
  switch (kind) {
    case LeftOutKind::NotGraphicsObject:
      return "not-graphics-object";
    case LeftOutKind::NotFound:
      return "not-found";
    case LeftOutKind::Damaged:
      return "damaged";
  }
  return "damaged";
}

ModelMesh gfx_obj_mesh(const GfxObj& gfx) {
  ModelMesh out;
  out.model_id = gfx.id;
  const auto& vertices = gfx.vertex_array.vertices;
  // Mesh index of each vertex id whose stored normal is usable, once it has been used.
  std::unordered_map<std::uint16_t, std::uint32_t> shared;
  for (const auto& [polygon_id, polygon] : gfx.drawing_polygons) {
    const auto& ids = polygon.vertex_ids;
    if (!std::all_of(ids.begin(), ids.end(), [&](std::uint16_t id) { return vertices.contains(id); })) continue;
    std::optional<std::uint32_t> surface;
    if (polygon.index_a < gfx.leading_ids.size()) surface = gfx.leading_ids[polygon.index_a];
    const std::uint8_t two_sided = polygon.side_mode != 0 ? 1 : 0;
    for (std::size_t i = 1; i + 1 < ids.size(); ++i) {
      const std::array<std::uint16_t, 3> corner_ids{ids[0], ids[i], ids[i + 1]};
      if (corner_ids[0] == corner_ids[1] || corner_ids[1] == corner_ids[2] || corner_ids[0] == corner_ids[2]) continue;
      const Vector3 face = unit(area_normal(vertices.at(corner_ids[0]).origin, vertices.at(corner_ids[1]).origin,
                                            vertices.at(corner_ids[2]).origin))
                               .value_or(kUp);
      std::array<std::uint32_t, 3> triangle{};
      for (std::size_t c = 0; c < 3; ++c) {
        const SWVertex& v = vertices.at(corner_ids[c]);
        const auto stored = unit(d3(v.normal));
        if (stored) {
          const auto [it, fresh] = shared.try_emplace(corner_ids[c], static_cast<std::uint32_t>(out.positions.size()));
          if (fresh) {
            out.positions.push_back(v.origin);
            out.normals.push_back(*stored);
          }
          triangle[c] = it->second;
        } else {
          triangle[c] = static_cast<std::uint32_t>(out.positions.size());
          out.positions.push_back(v.origin);
          out.normals.push_back(face);
        }
      }
      out.triangles.push_back(triangle);
      out.surfaces.push_back(surface);
      out.two_sided.push_back(two_sided);
    }
  }
  out.bounds = bounds_of(out);
  return out;
}

Result<ModelMesh> setup_mesh(const SetupModel& setup,
                             const std::function<Result<const GfxObj*>(std::uint32_t)>& part) {
  ModelMesh out;
  out.model_id = setup.id;
  const PlacementType* pose = nullptr;
  if (const auto rest = setup.placements.find(0); rest != setup.placements.end()) {
    pose = &rest->second;
  } else if (!setup.placements.empty()) {
    pose = &setup.placements.begin()->second;
  }
  const bool scaled = (setup.flags & kSetupHasPartScales) != 0;
  // A part listed again is assembled once.
  std::map<std::uint32_t, ModelMesh> assembled;
  for (std::uint32_t i = 0; i < setup.parts.size(); ++i) {
    const std::uint32_t id = setup.parts[i];
    if ((id >> 24) != kGfxObjClass) {
      out.left_out.push_back({i, id, LeftOutKind::NotGraphicsObject});
      continue;
    }
    auto it = assembled.find(id);
    if (it == assembled.end()) {
      auto gfx = part(id);
      if (!gfx) {
        const ErrorKind kind = gfx.error().kind();
        if (kind != ErrorKind::NotFound && kind != ErrorKind::Damaged) return std::unexpected(std::move(gfx).error());
        out.left_out.push_back({i, id, kind == ErrorKind::NotFound ? LeftOutKind::NotFound : LeftOutKind::Damaged});
        continue;
      }
      it = assembled.emplace(id, gfx_obj_mesh(**gfx)).first;
    }
    const Vector3 scale = scaled && i < setup.part_vectors.size() ? setup.part_vectors[i] : Vector3{1.0f, 1.0f, 1.0f};
    const Frame frame = pose != nullptr && i < pose->frames.size()
                            ? pose->frames[i]
                            : Frame{{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}};
    append_part(out, it->second, scale, frame);
  }
  out.bounds = bounds_of(out);
  return out;
}

}  // namespace marrowvale
