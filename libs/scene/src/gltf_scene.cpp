/*
 * Builds a glTF scene from selected landblocks of a bake and returns it as GLB bytes with warnings
 * and counts. export_gltf_scene makes one SceneWriter, whose write checks the bake against the
 * world, fixes the common origin and asks landblock_node for one root node at a time. Ground,
 * scenery and objects are added below it, children before their parent, because a node refers to
 * its children by index. Meshes and materials are cached across landblocks. Absent terrain and
 * missing or damaged models become warnings, while other read errors end the export.
 */
#include "marrowvale/scene/gltf_scene.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "frame.hpp"
#include "glb_builder.hpp"
#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/baked/format.hpp"
#include "marrowvale/baked/manifest.hpp"
#include "marrowvale/common/sha256.hpp"
#include "marrowvale/common/version.hpp"
#include "marrowvale/draw/layers.hpp"
#include "marrowvale/draw/palette.hpp"

namespace marrowvale {

namespace fs = std::filesystem;
using scene::GlbBuilder;
using scene::gltf_normal;
using scene::gltf_point;
using scene::gltf_rotation;

namespace {

constexpr const char* kInstancingExtension = "EXT_mesh_gpu_instancing";
// Stands in for the palette colour on triangles whose MaterialKey has no surface id.
constexpr draw::Rgb kNoSurfaceColour{170, 170, 170};

// glTF's colour factors and vertex colours are linear; the palette is sRGB. A table, since the
// ground of a large export has millions of vertices.
const std::array<float, 256>& linear_channels() {
  // The language runs this initialiser once even when several threads arrive together, and the
  // table is only read afterwards, so exports can run side by side.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double c = static_cast<double>(i) / 255.0;
      // This is the standard sRGB decoding curve. Channels 0 to 10 fall on its straight part; 128
      // gives ((0.502 + 0.055) / 1.055) ^ 2.4, about 0.216.
      t[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return table;
}
std::array<float, 3> linear(draw::Rgb c) {
  const auto& t = linear_channels();
  return {t[c.r], t[c.g], t[c.b]};
}

tinygltf::Value text(std::string s) { return tinygltf::Value(std::move(s)); }
tinygltf::Value kind_extras(const char* kind) { return tinygltf::Value(tinygltf::Value::Object{{"kind", text(kind)}}); }

std::vector<double> doubles(std::span<const float> v) { return {v.begin(), v.end()}; }

// The marker's octahedron in the game's frame: a metre high, standing on the origin.
struct Marker {
  std::vector<Vector3> positions;
  std::vector<Vector3> normals;
  std::vector<std::array<std::uint32_t, 3>> triangles;
};
// Joins four ring points at half height to the top and the bottom, giving 8 faces. Each face gets
// 3 vertices of its own, 24 in all, because a shared vertex could not carry a different flat
// normal for each face.
Marker marker_shape() {
  const Vector3 top{0, 0, 1}, bottom{0, 0, 0};
  const std::array<Vector3, 4> ring{Vector3{0.5f, 0, 0.5f}, Vector3{0, 0.5f, 0.5f}, Vector3{-0.5f, 0, 0.5f},
                                    Vector3{0, -0.5f, 0.5f}};
  Marker m;
  const auto face = [&](Vector3 a, Vector3 b, Vector3 c) {
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    // The cross product of two edges points out of the solid because the corners run
    // counter-clockwise seen from outside. The first upper face gives (0.25, 0.25, 0.25), which
    // becomes about (0.577, 0.577, 0.577) at unit length.
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double n = std::sqrt(nx * nx + ny * ny + nz * nz);
    const Vector3 normal{static_cast<float>(nx / n), static_cast<float>(ny / n), static_cast<float>(nz / n)};
    const auto first = static_cast<std::uint32_t>(m.positions.size());
    for (const Vector3& p : {a, b, c}) {
      m.positions.push_back(p);
      m.normals.push_back(normal);
    }
    m.triangles.push_back({first, first + 1, first + 2});
  };
  for (std::size_t i = 0; i < 4; ++i) {
    face(ring[i], ring[(i + 1) % 4], top);
    // The ring points are swapped against the upper face, since seen from below the same edge runs
    // the other way. Without the swap the lower normals would point inwards.
    face(ring[(i + 1) % 4], ring[i], bottom);
  }
  return m;
}

// Sidedness is part of the key because glTF stores doubleSided on the material, so one surface can
// need two materials. The default ordering makes the struct usable as a map key; an empty surface
// sorts before any id.
struct MaterialKey {
  std::optional<std::uint32_t> surface;
  bool two_sided = false;
  friend auto operator<=>(const MaterialKey&, const MaterialKey&) = default;
};

// Holds the state of one export and serves for a single call of write, which moves the result out
// and spends the builder. The world and the options are kept by reference and must outlive it.
class SceneWriter {
 public:
  SceneWriter(const World& world, const SceneOptions& options) : world_(world), options_(options) {}

  Result<GltfScene> write(const fs::path& baked, std::span<const std::uint16_t> selection);

 private:
  Result<int> model_mesh(std::uint32_t model_id);
  int marker_mesh();
  int material(const MaterialKey& key);
  int terrain_material();
  int mesh_of(std::string name, std::span<const Vector3> positions, std::span<const Vector3> normals,
              std::span<const std::array<std::uint32_t, 3>> triangles,
              const std::function<int(std::size_t)>& material_of_triangle);
  Result<std::optional<int>> landblock_node(const fs::path& baked, std::uint16_t id, std::array<int, 2> offset);
  int terrain_mesh_of(const Landblock& lb);
  Result<void> add_scenery(const fs::path& baked, std::uint16_t id, std::vector<int>& children);
  Result<void> add_objects(std::uint16_t id, std::vector<int>& children);
  // Returns the index the node got. Children have to be in the node before it is handed over, as
  // the caller's copy is moved away.
  int add_node(tinygltf::Node node) {
    builder_.model().nodes.push_back(std::move(node));
    return static_cast<int>(builder_.model().nodes.size() - 1);
  }
  void warn(std::string line) { out_.warnings.push_back(std::move(line)); }

  const World& world_;
  const SceneOptions& options_;
  GlbBuilder builder_;
  GltfScene out_;
  std::map<std::uint32_t, int> models_;  // the mesh each model id is drawn with, the marker's included
  std::map<MaterialKey, int> materials_;
  // In this and the next two fields, -1 means not made yet. The material or mesh is added on first
  // use, so a file that does not need it does not carry it.
  int terrain_material_ = -1;
  int marker_material_ = -1;
  int marker_mesh_ = -1;
};

// Looks the key up first and adds a material only for a new one, so indices follow the order in
// which triangles first ask for them.
int SceneWriter::material(const MaterialKey& key) {
  if (auto it = materials_.find(key); it != materials_.end()) return it->second;
  tinygltf::Material m;
  m.name = key.surface ? fmt::format("surface 0x{:08X}", *key.surface) : std::string("no surface");
  if (key.two_sided) m.name += " two-sided";
  const auto c = linear(key.surface ? draw::object_colour(*key.surface) : kNoSurfaceColour);
  m.pbrMetallicRoughness.baseColorFactor = {c[0], c[1], c[2], 1.0};
  // Set explicitly because glTF's default is 1, fully metallic, which would darken the colours.
  m.pbrMetallicRoughness.metallicFactor = 0.0;
  m.pbrMetallicRoughness.roughnessFactor = 0.9;
  m.doubleSided = key.two_sided;
  builder_.model().materials.push_back(std::move(m));
  return materials_[key] = static_cast<int>(builder_.model().materials.size() - 1);
}

// The base colour is left at its default, white, since glTF multiplies it with the COLOR_0 values
// that terrain_mesh_of attaches.
int SceneWriter::terrain_material() {
  if (terrain_material_ >= 0) return terrain_material_;
  tinygltf::Material m;
  m.name = "terrain";
  m.pbrMetallicRoughness.metallicFactor = 0.0;
  m.pbrMetallicRoughness.roughnessFactor = 1.0;
  builder_.model().materials.push_back(std::move(m));
  return terrain_material_ = static_cast<int>(builder_.model().materials.size() - 1);
}

// Writes positions and normals once and lets the primitives share them, each with indices of its
// own. An empty triangle list would give a mesh without primitives, which glTF does not allow;
// model_mesh uses the marker in that case.
int SceneWriter::mesh_of(std::string name, std::span<const Vector3> positions, std::span<const Vector3> normals,
                         std::span<const std::array<std::uint32_t, 3>> triangles,
                         const std::function<int(std::size_t)>& material_of_triangle) {
  std::vector<std::array<float, 3>> p, n;
  p.reserve(positions.size());
  n.reserve(normals.size());
  for (const Vector3& v : positions) p.push_back(gltf_point(v));
  for (const Vector3& v : normals) n.push_back(gltf_normal(v));
  const int position = builder_.vec3(p, true);
  const int normal = builder_.vec3(n, false);

  // One primitive per material, in the order of the materials' indices; each keeps its
  // triangles in mesh order.
  std::map<int, std::vector<std::array<std::uint32_t, 3>>> groups;
  // If triangles 0, 1 and 2 have materials 4, 2 and 4, the groups are 2 with triangle 1, then 4
  // with triangles 0 and 2. The ordered map keeps the output the same from run to run.
  for (std::size_t t = 0; t < triangles.size(); ++t) groups[material_of_triangle(t)].push_back(triangles[t]);
  tinygltf::Mesh mesh;
  mesh.name = std::move(name);
  for (const auto& [mat, tris] : groups) {
    tinygltf::Primitive prim;
    prim.attributes["POSITION"] = position;
    prim.attributes["NORMAL"] = normal;
    prim.indices = builder_.indices(tris, positions.size());
    prim.material = mat;
    prim.mode = TINYGLTF_MODE_TRIANGLES;
    mesh.primitives.push_back(std::move(prim));
  }
  builder_.model().meshes.push_back(std::move(mesh));
  return static_cast<int>(builder_.model().meshes.size() - 1);
}

// Builds the marker and its material on the first call and returns the same mesh to all models
// that need it.
int SceneWriter::marker_mesh() {
  if (marker_mesh_ >= 0) return marker_mesh_;
  tinygltf::Material m;
  m.name = "marker";
  const auto c = linear(draw::kDamagedColour);
  m.pbrMetallicRoughness.baseColorFactor = {c[0], c[1], c[2], 1.0};
  m.pbrMetallicRoughness.metallicFactor = 0.0;
  m.pbrMetallicRoughness.roughnessFactor = 0.6;
  builder_.model().materials.push_back(std::move(m));
  marker_material_ = static_cast<int>(builder_.model().materials.size() - 1);
  const Marker shape = marker_shape();
  marker_mesh_ = mesh_of("marker", shape.positions, shape.normals, shape.triangles,
                         [this](std::size_t) { return marker_material_; });
  return marker_mesh_;
}

// The first request for an id builds its mesh, or picks the marker, and stores the index. Later
// requests end at the lookup, which is why the model counts and warnings come once per id however
// often the model is placed.
Result<int> SceneWriter::model_mesh(std::uint32_t model_id) {
  if (auto it = models_.find(model_id); it != models_.end()) return it->second;
  ++out_.counts.models;
  auto mesh = world_.model_mesh(model_id);
  int index = -1;
  if (!mesh) {
    const ErrorKind kind = mesh.error().kind();
    // A missing or damaged record is a fact about one model and can be drawn as a marker. Other
    // kinds, such as a failed read, say nothing about the model, so they stop the export.
    if (kind != ErrorKind::NotFound && kind != ErrorKind::Damaged) {
      return std::unexpected(std::move(mesh).error().context(fmt::format("read model 0x{:08X}", model_id)));
    }
    ++(kind == ErrorKind::NotFound ? out_.counts.missing_models : out_.counts.damaged_models);
    warn(fmt::format("model 0x{:08X}: {} — drawn as a marker", model_id, mesh.error().joined()));
    index = marker_mesh();
  } else {
    const ModelMesh& m = **mesh;
    if (!m.left_out.empty()) {
      ++out_.counts.partial_models;
      std::string parts;
      for (const LeftOutPart& p : m.left_out) {
        parts += fmt::format("{}part {} 0x{:08X} {}", parts.empty() ? "" : ", ", p.part_index, p.id, to_string(p.kind));
      }
      warn(fmt::format("model 0x{:08X}: {} part{} left out ({})", model_id, m.left_out.size(),
                       m.left_out.size() == 1 ? "" : "s", parts));
    }
    // A model that decodes but has no triangles gets the marker without being counted as missing
    // or damaged.
    if (m.triangles.empty()) {
      index = marker_mesh();
    } else {
      // The surfaces and two_sided arrays run parallel to the triangles, so t indexes all three.
      index = mesh_of(fmt::format("0x{:08X}", model_id), m.positions, m.normals, m.triangles, [&](std::size_t t) {
        return material(MaterialKey{m.surfaces[t], m.two_sided[t] != 0});
      });
    }
  }
  models_[model_id] = index;
  return index;
}

// The ground with vertices of its own per cell, so that a road cell takes the road's colour
// right to its edges; positions and normals are the terrain mesh's, vertex for vertex.
int SceneWriter::terrain_mesh_of(const Landblock& lb) {
  const TerrainMesh ground = terrain_mesh(lb, options_.subdivision);
  // Taken from the mesh and not from the options, because the ground may have been built with
  // another subdivision than the one asked for. The index arithmetic below depends on the real
  // value.
  const unsigned n = ground.subdivision;
  const unsigned side = 8 * n + 1;
  const unsigned per_cell = (n + 1) * (n + 1);
  // Maps a cell and a grid point within it to the copied vertex; UINT32_MAX marks a point not
  // copied yet. With n = 1 a cell has 4 points and the table 256 entries. Triangles of the same
  // cell thus still share vertices.
  std::vector<std::uint32_t> copy(static_cast<std::size_t>(64) * per_cell, UINT32_MAX);
  std::vector<Vector3> positions, normals;
  std::vector<draw::Rgb> colours;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  triangles.reserve(ground.triangles.size());
  const float lowest = world_.lowest_height(), highest = world_.highest_height();
  for (const auto& t : ground.triangles) {
    const Vector3& a = ground.positions[t[0]];
    const Vector3& b = ground.positions[t[1]];
    const Vector3& c = ground.positions[t[2]];
    // The centre of a triangle lies inside one cell, while its corners may sit on an edge shared
    // by two. Corners at x = 24, 48 and 24 average 32, and 32 / 24 rounds down to cell 1. The
    // clamp keeps the result within the 8 cells per side.
    const auto cell_of = [](double m) { return static_cast<unsigned>(std::clamp(std::floor(m / 24.0), 0.0, 7.0)); };
    const unsigned cx = cell_of((double{a.x} + b.x + c.x) / 3.0);
    const unsigned cy = cell_of((double{a.y} + b.y + c.y) / 3.0);
    const bool road = lb.is_road(cx, cy);
    std::array<std::uint32_t, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t v = t[k];
      // Ground vertices are numbered along y first, side of them per x step. With n = 2, side is
      // 17, so vertex 35 is at x step 2, y step 1; in cell (1, 0) that is i = 0, j = 1. Its slot
      // is 8 * 9 + 0 * 3 + 1 = 73. The two minimums keep the slot within the cell's own range.
      const unsigned i = v / side - cx * n, j = v % side - cy * n;
      std::uint32_t& slot = copy[(8 * cx + cy) * per_cell + std::min(i, n) * (n + 1) + std::min(j, n)];
      if (slot == UINT32_MAX) {
        slot = static_cast<std::uint32_t>(positions.size());
        positions.push_back(ground.positions[v]);
        normals.push_back(ground.normals[v]);
        const float h = ground.positions[v].z;
        // The colour belongs to the copy, not to the source vertex: a point on the edge between a
        // road cell and a plain one gets the road colour in one copy and its height colour in the
        // other.
        colours.push_back(road ? draw::kRoadColour
                               : draw::height_colour(draw::height_ramp<double>(h, lowest, highest)));
      }
      out[k] = slot;
    }
    triangles.push_back(out);
  }
  const int mesh = mesh_of(fmt::format("terrain 0x{:04X}", lb.id), positions, normals, triangles,
                           [this](std::size_t) { return terrain_material(); });
  std::vector<std::array<float, 3>> linear_colours;
  linear_colours.reserve(colours.size());
  for (const draw::Rgb c : colours) linear_colours.push_back(linear(c));
  // One colour was pushed with each position, so this accessor has the same count as POSITION, as
  // glTF demands of a primitive's attributes. It is attached afterwards because mesh_of handles
  // positions and normals alone.
  const int colour = builder_.vec3(linear_colours, false);
  for (auto& prim : builder_.model().meshes[static_cast<std::size_t>(mesh)].primitives) prim.attributes["COLOR_0"] = colour;
  return mesh;
}

// Reads the landblock's whole placement file, groups it by model and appends one group node per
// model to children. An error in any line ends the export, even after earlier lines were read
// well.
Result<void> SceneWriter::add_scenery(const fs::path& baked, std::uint16_t id, std::vector<int>& children) {
  const fs::path path = baked / placement_file_name(id);
  const auto reading = [&](Error e) { return std::move(e).context(fmt::format("read {}", path.native())); };
  auto reader = PlacementFileReader::open(path);
  if (!reader) return std::unexpected(reading(std::move(reader).error()));
  // Each model's placements in line order; the models in ascending id.
  std::map<std::uint32_t, std::vector<SceneryPlacement>> by_model;
  for (;;) {
    // The result has three outcomes: an error, an empty value at the end of the file, or a
    // placement.
    auto placement = reader->next();
    if (!placement) return std::unexpected(reading(std::move(placement).error()));
    if (!*placement) break;
    by_model[(*placement)->obj_id].push_back(**placement);
    ++out_.counts.placements;
  }
  for (const auto& [model_id, placements] : by_model) {
    auto mesh = model_mesh(model_id);
    if (!mesh) return std::unexpected(std::move(mesh).error());
    tinygltf::Node group;
    group.name = fmt::format("0x{:08X}", model_id);
    group.extras = kind_extras("scenery");
    std::vector<std::array<float, 3>> translations, scales;
    std::vector<std::array<float, 4>> rotations;
    for (const SceneryPlacement& p : placements) {
      translations.push_back(gltf_point(p.x, p.y, p.z));
      rotations.push_back(gltf_rotation(p.qw, p.qx, p.qy, p.qz));
      // The scale is the same along all axes, so it needs no change of frame.
      scales.push_back({p.scale, p.scale, p.scale});
    }
    if (options_.instancing == Instancing::Extension) {
      // In this mode the group node carries the mesh and the extension repeats it. In the other
      // mode the group must stay without a mesh, or one more copy would appear at the landblock's
      // origin.
      group.mesh = *mesh;
      // Braced initialisers are evaluated from left to right, so the three accessors are added in
      // this order and the bytes stay reproducible.
      tinygltf::Value::Object attributes{
          {"TRANSLATION", tinygltf::Value(builder_.instance_vec3(translations))},
          {"ROTATION", tinygltf::Value(builder_.instance_vec4(rotations))},
          {"SCALE", tinygltf::Value(builder_.instance_vec3(scales))},
      };
      group.extensions[kInstancingExtension] =
          tinygltf::Value(tinygltf::Value::Object{{"attributes", tinygltf::Value(std::move(attributes))}});
    } else {
      for (std::size_t k = 0; k < placements.size(); ++k) {
        tinygltf::Node node;
        node.name = group.name;
        node.mesh = *mesh;
        node.translation = doubles(translations[k]);
        node.rotation = doubles(rotations[k]);
        node.scale = doubles(scales[k]);
        group.children.push_back(add_node(std::move(node)));
      }
    }
    children.push_back(add_node(std::move(group)));
  }
  return {};
}

// A damaged object record costs the landblock its objects and buildings but leaves ground and
// scenery in place; other errors are passed up.
Result<void> SceneWriter::add_objects(std::uint16_t id, std::vector<int>& children) {
  auto objects = world_.objects(id);
  if (!objects) {
    if (objects.error().kind() != ErrorKind::Damaged) return std::unexpected(std::move(objects).error());
    warn(fmt::format("LB 0x{:04X}: {} — no static objects or buildings", id, objects.error().joined()));
    return {};
  }
  // Shared by objects and buildings, which differ here in their kind text alone. Each gets a plain
  // node in both instancing modes, with no scale set, so glTF's default of 1 applies.
  const auto place = [&](const PlacedModel& m, const char* kind) -> Result<void> {
    auto mesh = model_mesh(m.model_id);
    if (!mesh) return std::unexpected(std::move(mesh).error());
    tinygltf::Node node;
    node.name = fmt::format("0x{:08X}", m.model_id);
    node.mesh = *mesh;
    node.translation = doubles(gltf_point(m.frame.origin));
    node.rotation = doubles(gltf_rotation(m.frame.orientation));
    node.extras = kind_extras(kind);
    children.push_back(add_node(std::move(node)));
    return {};
  };
  for (const PlacedModel& o : objects->objects) {
    if (auto placed = place(o, "object"); !placed) return placed;
    ++out_.counts.objects;
  }
  for (const Building& b : objects->buildings) {
    if (auto placed = place(b.model, "building"); !placed) return placed;
    ++out_.counts.buildings;
  }
  return {};
}

// Returns the index of the landblock's root node, or an empty value where there is no terrain
// record, which the caller leaves out of the scene. The node is added last, once its list of
// children is complete.
Result<std::optional<int>> SceneWriter::landblock_node(const fs::path& baked, std::uint16_t id,
                                                       std::array<int, 2> offset) {
  auto lb = world_.landblock(id);
  if (!lb) return std::unexpected(std::move(lb).error());
  if (!*lb) {
    warn(missing_terrain_warning(id));
    ++out_.counts.skipped;
    return std::optional<int>();
  }
  tinygltf::Node node;
  node.name = fmt::format("0x{:04X}", id);
  node.extras = kind_extras("landblock");
  // The offset counts landblocks east and north of the origin. {2, 1} becomes (2L, 0, -L) with L
  // for kLandblockMetres, since north is glTF's -Z. Everything below the node stays in the
  // landblock's own coordinates.
  node.translation = doubles(gltf_point(static_cast<float>(kLandblockMetres * offset[0]),
                                        static_cast<float>(kLandblockMetres * offset[1]), 0.0f));
  node.mesh = terrain_mesh_of(**lb);
  const fs::path path = baked / placement_file_name(id);
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link counts as present and goes to
  // the reader instead of passing for a landblock that was not baked.
  if (fs::exists(fs::symlink_status(path, ec))) {
    if (auto added = add_scenery(baked, id, node.children); !added) return std::unexpected(std::move(added).error());
  } else {
    warn(fmt::format("LB 0x{:04X}: no placement file in {} `{}` — ground, static objects and buildings only", id,
                     options_.baked_name, baked.native()));
    ++out_.counts.not_baked;
  }
  // Objects come from the world and not from the bake, so they are added with or without a
  // placement file.
  if (auto added = add_objects(id, node.children); !added) return std::unexpected(std::move(added).error());
  ++out_.counts.landblocks;
  return add_node(std::move(node));
}

// Runs the steps in a fixed order: the selection and manifest checks come before any mesh is
// built, and asset data and extension lists must be in the model before finish writes it.
Result<GltfScene> SceneWriter::write(const fs::path& baked, std::span<const std::uint16_t> selection) {
  std::vector<std::uint16_t> ids;
  std::vector<std::uint8_t> seen(65536, 0);
  for (const std::uint16_t id : selection) {
    // One flag per 16-bit id keeps the first occurrence: 0x0102, 0x0101, 0x0102 becomes 0x0102,
    // 0x0101.
    if (std::exchange(seen[id], std::uint8_t{1}) == 0) ids.push_back(id);
  }
  if (ids.empty()) return std::unexpected(Error(ErrorKind::InvalidArgument, "no landblocks selected"));

  const auto checking = [&](Error e) { return std::move(e).context(fmt::format("check {} `{}`", options_.baked_name, baked.native())); };
  auto manifest = read_manifest(baked);
  if (!manifest) return std::unexpected(checking(std::move(manifest).error()));
  auto manifest_sha256 = sha256_regular_file(baked / kManifestFileName);
  if (!manifest_sha256) return std::unexpected(checking(std::move(manifest_sha256).error()));
  // Placements are positions on the ground of one region and mode. Over another world they could
  // float or sink, so a mismatch is refused before any landblock is read.
  if (manifest->region_did != world_.region_did() || manifest->mode != world_.mode()) {
    return std::unexpected(checking(Error(ErrorKind::Refused,
                                          fmt::format("the bake is of region 0x{:08X} in {} mode, the world of 0x{:08X} in {}",
                                                      manifest->region_did, to_string(manifest->mode),
                                                      world_.region_did(), to_string(world_.mode())))));
  }

  // Both coordinates are minimised separately, so the origin need not be a selected landblock:
  // 0x0A14 and 0x0C12 give 0x0A12, with offsets {0, 2} and {2, 0}. Landblocks later skipped for
  // want of terrain count here too.
  std::uint8_t x0 = 0xFF, y0 = 0xFF;
  for (const std::uint16_t id : ids) {
    x0 = std::min(x0, landblock_x(id));
    y0 = std::min(y0, landblock_y(id));
  }
  tinygltf::Scene scene;
  for (const std::uint16_t id : ids) {
    auto node = landblock_node(baked, id, {landblock_x(id) - x0, landblock_y(id) - y0});
    if (!node) return std::unexpected(std::move(node).error());
    if (*node) scene.nodes.push_back(**node);
  }

  tinygltf::Model& model = builder_.model();
  model.scenes.push_back(std::move(scene));
  model.defaultScene = 0;
  model.asset.version = "2.0";
  model.asset.generator = fmt::format("stravik-gltf {}", kVersion);
  model.asset.extras = tinygltf::Value(tinygltf::Value::Object{
      {"mode", text(std::string(to_string(world_.mode())))},
      {"region", text(fmt::format("0x{:08X}", world_.region_did()))},
      {"manifest_sha256", text(std::move(*manifest_sha256))},
      {"origin", text(fmt::format("0x{:04X}", landblock_id(x0, y0)))},
  });
  // The extension is declared only if some node uses it; a required entry without use would make
  // viewers lacking it reject a file they could show. glTF wants a required extension in both
  // lists.
  if (options_.instancing == Instancing::Extension && out_.counts.placements > 0) {
    model.extensionsUsed.push_back(kInstancingExtension);
    model.extensionsRequired.push_back(kInstancingExtension);
  }
  auto glb = builder_.finish();
  if (!glb) return std::unexpected(std::move(glb).error());
  out_.glb = std::move(*glb);
  return std::move(out_);
}

}  // namespace

std::string_view to_string(Instancing instancing) { return instancing == Instancing::Extension ? "ext" : "nodes"; }

// The match is exact and case-sensitive, and these are the two words to_string gives, so its
// output can be parsed back. Other text, the empty one included, gives no value.
std::optional<Instancing> parse_instancing(std::string_view text) {
  if (text == "ext") return Instancing::Extension;
  if (text == "nodes") return Instancing::Nodes;
  return std::nullopt;
}

// Each call has a writer of its own, so parallel exports share no mutable state here. The writer
// refers to options, which outlives it even when it is the default argument.
Result<GltfScene> export_gltf_scene(const World& world, const fs::path& baked, std::span<const std::uint16_t> selection,
                                    const SceneOptions& options) {
  SceneWriter writer(world, options);
  return writer.write(baked, selection);
}

}  // namespace marrowvale
