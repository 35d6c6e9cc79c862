// What a .glb of `stravik-gltf` holds, read back by this folder's own reader and compared with the
// bake's placement files and with the world library's answers: in both modes and both instancing
// forms, on a 3 × 3 of a synthetic world. Khronos' validator checks the same files.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "glb_reader.hpp"
#include "gltf_world.hpp"
#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/baked/format.hpp"
#include "marrowvale/common/sha256.hpp"
#include "marrowvale/draw/layers.hpp"
#include "marrowvale/draw/palette.hpp"
#include "marrowvale/world/world.hpp"
#include "support/placements.hpp"

namespace marrowvale::gltf::test {
namespace {

// The conversion the file promises, worked out here on its own: the game's (x, y, z) is glTF's
// (x, z, −y); a rotation (w, x, y, z) is [x, z, −y, w] made unit length.
std::array<double, 3> converted(double x, double y, double z) { return {x, z, -y}; }
// A length that is zero, infinite or not a number gives the identity; writing the test as !(n > 0)
// is what catches the last. For example, a quarter turn about the game's up axis, (0.7071, 0, 0,
// 0.7071), becomes [0, 0.7071, 0, 0.7071], a turn about glTF's +Y.
std::array<double, 4> converted_rotation(double w, double x, double y, double z) {
  const double n = std::sqrt(w * w + x * x + y * y + z * z);
  if (!(n > 0) || !std::isfinite(n)) return {0, 0, 0, 1};
  return {x / n, z / n, -y / n, w / n};
}
// A glTF point back in the game's frame.
std::array<double, 3> game(double gx, double gy, double gz) { return {gx, -gz, gy}; }

// Single-precision values written from floats: equal within float rounding.
constexpr double kFloatRounding = 2e-6;

// Base 16 accepts the 0x prefix, so `0x2121` reads as the number 0x2121. Text that does not start
// with a number makes stoul throw, which fails the test.
std::uint16_t landblock_of(const std::string& name) { return static_cast<std::uint16_t>(std::stoul(name, nullptr, 16)); }
std::uint32_t model_of(const std::string& name) { return static_cast<std::uint32_t>(std::stoul(name, nullptr, 16)); }

// One placement as the file states it, in glTF's axes and relative to its landblock node, with the
// rotation in x, y, z, w order. Both instancing forms are reduced to this, so the tests compare
// them in the same way.
struct Instance {
  std::array<double, 3> t;
  std::array<double, 4> r;
  std::array<double, 3> s;
};

struct Case {
  const char* mode;
  const char* instancing;
  // GoogleTest finds this by argument lookup and uses it to name the parameter in failure
  // messages, where it would otherwise print raw bytes or pointers.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.mode << ", " << c.instancing; }
};

class Export : public ::testing::TestWithParam<Case> {
 protected:
  // Takes the exported file from the shared GltfWorld and opens the same archives through the
  // world library, which serves as the reference. A fatal failure here keeps the test body from
  // running with a null pointer.
  void SetUp() override {
    const GltfWorld& w = GltfWorld::get();
    glb_ = std::make_unique<Glb>(w.glb(GetParam().mode, GetParam().instancing));
    ASSERT_TRUE(glb_->ok());
    WorldOptions options;
    // The reference must answer in the mode of the bake, since the expected ground differs between
    // the two.
    options.mode = strict() ? BakeMode::Strict : BakeMode::AceCompat;
    auto world = World::open(w.dats(), options);
    ASSERT_TRUE(world) << world.error().report();
    world_ = std::make_unique<World>(std::move(*world));
  }
  // Wrapped in a string_view so that the text is compared and not the pointers.
  bool strict() const { return std::string_view(GetParam().mode) == kStrict; }
  bool extension() const { return std::string_view(GetParam().instancing) == "ext"; }
  fs::path baked() const { return GltfWorld::get().baked(GetParam().mode); }

  // Keeps the order of the scene's roots, which the placement test compares with a fixed list of
  // names.
  std::vector<Node> landblock_nodes() const {
    std::vector<Node> out;
    for (const int i : glb_->scene_roots()) out.push_back(glb_->node(i));
    return out;
  }
  // Filters by kind but keeps the file's order, because the object and building test pairs nodes
  // with the world's list by index.
  std::vector<Node> children(const Node& n, std::string_view kind) const {
    std::vector<Node> out;
    for (const int c : n.children) {
      Node child = glb_->node(c);
      if (child.kind == kind) out.push_back(std::move(child));
    }
    return out;
  }
  // The scenery group's placements as the file gives them, from the extension's accessors or
  // from its child nodes.
  std::vector<Instance> instances(const Node& group) const {
    // The order is that of the file, and callers match it with the placement lines one by one.
    std::vector<Instance> out;
    if (extension()) {
      // In this form the group node draws the mesh itself and the accessors hold the transforms,
      // so it must have no children.
      EXPECT_GE(group.mesh, 0) << group.name;
      EXPECT_TRUE(group.children.empty()) << group.name;
      // A negative index means that the attribute is absent. Returning early avoids reading an
      // accessor that does not exist, and the caller's size check then fails as well if placements
      // were expected.
      if (group.instance_translation < 0 || group.instance_rotation < 0 || group.instance_scale < 0) {
        ADD_FAILURE() << group.name << " lacks an EXT_mesh_gpu_instancing attribute";
        return out;
      }
      const auto t = glb_->floats(group.instance_translation, 3);
      const auto r = glb_->floats(group.instance_rotation, 4);
      const auto s = glb_->floats(group.instance_scale, 3);
      const std::size_t n = t.size() / 3;
      EXPECT_EQ(r.size(), 4 * n) << group.name;
      EXPECT_EQ(s.size(), 3 * n) << group.name;
      // The extra bounds keep a short rotation or scale accessor from being read past its end. The
      // two expectations above have already reported the mismatch.
      for (std::size_t k = 0; k < n && 4 * k + 3 < r.size() && 3 * k + 2 < s.size(); ++k) {
        out.push_back({{t[3 * k], t[3 * k + 1], t[3 * k + 2]},
                       {r[4 * k], r[4 * k + 1], r[4 * k + 2], r[4 * k + 3]},
                       {s[3 * k], s[3 * k + 1], s[3 * k + 2]}});
      }
    } else {
      // In this form the group is only a parent: it draws nothing, and each child carries the mesh
      // and one placement's transform. A mesh on the group as well would draw an extra copy at the
      // landblock's corner.
      EXPECT_EQ(group.mesh, -1) << group.name;
      EXPECT_EQ(group.instance_translation, -1) << group.name;
      for (const int c : group.children) {
        const Node n = glb_->node(c);
        EXPECT_EQ(n.name, group.name);
        EXPECT_GE(n.mesh, 0) << n.name;
        out.push_back({n.translation, n.rotation, n.scale});
      }
    }
    return out;
  }

  std::unique_ptr<Glb> glb_;
  std::unique_ptr<World> world_;
};

TEST_P(Export, KhronosValidatorReportsNoErrorAndNoWarning) {
  const GltfWorld& w = GltfWorld::get();
  EXPECT_TRUE(validates(w.glb(GetParam().mode, GetParam().instancing), w.scratch()));
}

TEST_P(Export, AssetNamesToolModeRegionManifestAndOrigin) {
  EXPECT_EQ(glb_->generator().rfind("stravik-gltf ", 0), 0u) << glb_->generator();
  EXPECT_EQ(glb_->asset_extra("mode"), GetParam().mode);
  EXPECT_EQ(glb_->asset_extra("region"), "0x13000000");
  EXPECT_EQ(glb_->asset_extra("origin"), "0x2121");
  // The hash is worked out here from the manifest's bytes on disk, so the file is tied to the very
  // bake it was made from.
  EXPECT_EQ(glb_->asset_extra("manifest_sha256"),
            marrowvale::test::sha256_hex(marrowvale::test::read_file(baked() / kManifestFileName)));
  const std::vector<std::string> ext{"EXT_mesh_gpu_instancing"};
  // Used and required must agree: with the extension both lists hold just its name, and with plain
  // nodes both are empty.
  EXPECT_EQ(glb_->string_list("extensionsUsed"), extension() ? ext : std::vector<std::string>{});
  EXPECT_EQ(glb_->string_list("extensionsRequired"), extension() ? ext : std::vector<std::string>{});
}

TEST_P(Export, EveryPlacementLineIsExactlyOneInstanceAtItsConvertedFrame) {
  const std::vector<Node> roots = landblock_nodes();
  std::vector<std::string> names;
  for (const Node& lb : roots) names.push_back(lb.name);
  EXPECT_EQ(names, (std::vector<std::string>{"0x2121", "0x2122", "0x2123", "0x2221", "0x2222", "0x2223", "0x2321",
                                             "0x2322", "0x2323"}));
  // Counts placement lines read and instances found over all nine landblocks. Their equality at
  // the end backs up the comparisons made for each group.
  std::size_t lines = 0, found = 0;
  for (const Node& lb : roots) {
    EXPECT_EQ(lb.kind, "landblock");
    const std::uint16_t id = landblock_of(lb.name);
    // Landblocks are 192 units wide and are placed relative to the origin, 0x2121. For 0x2323 both
    // differences are 2, which gives (384, 0, −384). These products are exact in floating point,
    // so the translation is compared for equality.
    const double dx = landblock_x(id) - 0x21, dy = landblock_y(id) - 0x21;
    const auto origin = converted(192.0 * dx, 192.0 * dy, 0.0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(lb.translation[c], origin[c]) << lb.name;

    // Lines are grouped by model but stay in file order within each group, because instance k is
    // compared with line k of its model.
    std::map<std::uint32_t, std::vector<SceneryPlacement>> expected;
    for (const SceneryPlacement& p : marrowvale::test::read_placements(baked() / placement_file_name(id))) {
      expected[p.obj_id].push_back(p);
      ++lines;
    }
    std::set<std::uint32_t> seen;
    for (const Node& group : children(lb, "scenery")) {
      const std::uint32_t model = model_of(group.name);
      // A model may have just one group in a landblock; a second one would draw its placements
      // twice.
      EXPECT_TRUE(seen.insert(model).second) << lb.name << " has two nodes of " << group.name;
      const std::vector<Instance> got = instances(group);
      // For a model with no placement line, the subscript creates an empty list, so a group with
      // instances fails the size check below.
      const std::vector<SceneryPlacement>& want = expected[model];
      ASSERT_EQ(got.size(), want.size()) << lb.name << " " << group.name;
      found += got.size();
      for (std::size_t k = 0; k < got.size(); ++k) {
        const SceneryPlacement& p = want[k];
        const auto t = converted(p.x, p.y, p.z);
        const auto r = converted_rotation(p.qw, p.qx, p.qy, p.qz);
        // Checked apart from the components, so that a rotation that is not of unit length is
        // reported as such.
        const double length = std::hypot(std::hypot(got[k].r[0], got[k].r[1]), std::hypot(got[k].r[2], got[k].r[3]));
        EXPECT_NEAR(length, 1.0, kFloatRounding) << lb.name << " " << group.name << " #" << k;
        for (int c = 0; c < 3; ++c) {
          // The tolerance grows with the coordinate, as float spacing does: 2e-6 up to 1, but 3e-4
          // at 150.
          EXPECT_NEAR(got[k].t[c], t[c], kFloatRounding * std::max(1.0, std::fabs(t[c]))) << group.name << " #" << k;
          // The line's single scale must appear unchanged on all three axes.
          EXPECT_EQ(got[k].s[c], p.scale) << group.name << " #" << k;
        }
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[k].r[c], r[c], kFloatRounding) << group.name << " #" << k;
      }
    }
    // The loop above sees only models that have a node. This one finds those that the placement
    // file names and the landblock leaves out.
    for (const auto& [model, list] : expected) EXPECT_TRUE(seen.contains(model)) << lb.name << " lacks 0x" << std::hex << model;
  }
  // Guards against a world so sparse that the comparisons above would prove little.
  EXPECT_GT(lines, 200u);
  EXPECT_EQ(found, lines);
}

// sRGB byte to the linear value glTF's colours hold.
double linear(std::uint8_t c) {
  // The byte is scaled to 0..1 before the curve is applied. Bytes up to 10 (10/255 = 0.039) fall
  // on the straight part and those from 11 (0.043) on the power curve; 0 gives 0 and 255 gives 1.
  const double v = c / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

TEST_P(Export, GroundIsTheEnginesHeightsFacingUpColouredAsTheMapAndUnderEveryPlacement) {
  for (const Node& node : landblock_nodes()) {
    const std::uint16_t id = landblock_of(node.name);
    // Two checks are needed: the call can fail, and a successful result can still hold an empty
    // landblock, which must not be dereferenced.
    auto lb = world_->landblock(id);
    ASSERT_TRUE(lb && *lb) << node.name;
    const Landblock& land = **lb;
    ASSERT_GE(node.mesh, 0) << node.name;
    struct Corner {
      std::array<double, 3> p;  // game frame
      std::array<float, 3> colour;
    };
    std::vector<std::array<Corner, 3>> triangles;
    // Rounded whole numbers serve as keys, so that a corner can be looked up later from computed
    // coordinates without an exact floating-point match.
    std::map<std::pair<long, long>, double> height_at;  // by millimetres east and north
    for (const Primitive& prim : glb_->primitives(node.mesh)) {
      ASSERT_GE(prim.colour, 0) << node.name << " ground without COLOR_0";
      EXPECT_TRUE(glb_->accessor(prim.position).has_bounds);
      const auto pos = glb_->floats(prim.position, 3);
      const auto nor = glb_->floats(prim.normal, 3);
      const auto col = glb_->floats(prim.colour, 3);
      ASSERT_EQ(col.size(), pos.size());
      for (std::size_t v = 0; v < pos.size() / 3; ++v) {
        const auto g = game(pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]);
        // Positions are local to the landblock, since its node carries the offset; each must lie
        // within 0..192 on both axes.
        ASSERT_TRUE(g[0] >= 0 && g[0] <= 192 && g[1] >= 0 && g[1] <= 192) << node.name << " vertex " << v;
        // Terrain corners are 24 apart, nine a side. A multiple of 24 is exact in floating point,
        // so the remainder can be compared with zero.
        const bool on_grid = std::fmod(g[0], 24.0) == 0 && std::fmod(g[1], 24.0) == 0;
        // In ace-compat a corner is read straight from the height table, nine values to each step
        // east: the one at (48, 72) is entry 9 · 2 + 3 = 21. Other vertices, and all of them in
        // strict, are compared with the interpolated ground.
        const float engine = on_grid && !strict()
                                 ? land.heights[9 * static_cast<unsigned>(g[0] / 24) + static_cast<unsigned>(g[1] / 24)]
                                 : land.ground_height(static_cast<float>(g[0]), static_cast<float>(g[1]));
        ASSERT_EQ(static_cast<float>(g[2]), engine) << node.name << " vertex at " << g[0] << ", " << g[1];
        // The second component is glTF's up axis.
        EXPECT_GT(nor[3 * v + 1], 0.0f) << node.name << " vertex normal points down";
        // Vertices that share a point overwrite each other harmlessly, as each has just been
        // checked against the engine's height there.
        height_at[{std::lround(g[0] * 1000), std::lround(g[1] * 1000)}] = g[2];
      }
      const auto idx = glb_->indices(prim.indices);
      for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
        std::array<Corner, 3> tri;
        for (int k = 0; k < 3; ++k) {
          const std::size_t v = idx[t + static_cast<std::size_t>(k)];
          tri[static_cast<std::size_t>(k)] = {game(pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]),
                                              {col[3 * v], col[3 * v + 1], col[3 * v + 2]}};
        }
        // Facing up: counter-clockwise over the ground plan, so glTF's normal has +Y.
        const double ux = tri[1].p[0] - tri[0].p[0], uy = tri[1].p[1] - tri[0].p[1];
        const double vx = tri[2].p[0] - tri[0].p[0], vy = tri[2].p[1] - tri[0].p[1];
        // This is twice the triangle's signed area on the ground plan. Requiring it to be above
        // zero also rejects triangles with no area, so the division by `det` further down cannot
        // be by zero.
        ASSERT_GT(ux * vy - uy * vx, 0.0) << node.name << " triangle " << t / 3 << " faces down";
        triangles.push_back(tri);
      }
    }
    ASSERT_FALSE(triangles.empty());

    // Colours: the road's on road cells, the map's height ramp elsewhere.
    const float lowest = world_->lowest_height(), highest = world_->highest_height();
    for (const auto& tri : triangles) {
      // Corners lie on lines shared by several cells, so the centre decides which cell the
      // triangle belongs to. For (0, 0), (24, 0) and (24, 24) it is (16, 8), inside cell (0, 0).
      const double cx = (tri[0].p[0] + tri[1].p[0] + tri[2].p[0]) / 3, cy = (tri[0].p[1] + tri[1].p[1] + tri[2].p[1]) / 3;
      const bool road = land.is_road(static_cast<unsigned>(cx / 24), static_cast<unsigned>(cy / 24));
      for (const Corner& c : tri) {
        // A road cell has one flat colour, while elsewhere each corner is coloured by its own
        // height. Where the two meet, the same point therefore needs a separate vertex for each
        // colour.
        const draw::Rgb want = road ? draw::kRoadColour
                                    : draw::height_colour(draw::height_ramp<double>(static_cast<float>(c.p[2]), lowest, highest));
        EXPECT_NEAR(c.colour[0], linear(want.r), 1e-6);
        EXPECT_NEAR(c.colour[1], linear(want.g), 1e-6);
        EXPECT_NEAR(c.colour[2], linear(want.b), 1e-6);
      }
    }

    // Every placement on the drawn ground: exactly on the rule's planes in ace-compat (away from
    // the cell lines, where the rule's choice of plane is its own), within the square's
    // bilinear-to-planar bound in strict.
    const double step = strict() ? 24.0 / 8 : 24.0;
    // In strict the step is 3, a cell cut into 8 squares, which makes 64 squares across a
    // landblock. The exported files must be cut the same way, or the corner lookup below finds no
    // vertex.
    std::size_t checked = 0;
    for (const SceneryPlacement& p : marrowvale::test::read_placements(baked() / placement_file_name(id))) {
      if (!strict() && (std::fmod(p.x, 24.0f) == 0 || std::fmod(p.y, 24.0f) == 0)) continue;
      // Stays empty until a triangle is found under the placement, so a hole in the ground is
      // reported instead of being taken for height 0.
      std::optional<double> ground;
      for (const auto& tri : triangles) {
        const auto& a = tri[0].p;
        const auto& b = tri[1].p;
        const auto& c = tri[2].p;
        // Solves for the placement's weights on corners b and c; a has the rest. With a = (0, 0),
        // b = (24, 0), c = (24, 24) and the placement at (12, 6), det is 576 and both weights are
        // 144/576 = 0.25. The height is then a's plus a quarter of each rise.
        const double det = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
        const double l1 = ((p.x - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (p.y - a[1])) / det;
        const double l2 = ((b[0] - a[0]) * (p.y - a[1]) - (p.x - a[0]) * (b[1] - a[1])) / det;
        // The small slack keeps a placement on a shared edge from being rejected by both triangles
        // through rounding. The first match is used.
        if (l1 < -1e-9 || l2 < -1e-9 || l1 + l2 > 1 + 1e-9) continue;
        ground = a[2] + l1 * (b[2] - a[2]) + l2 * (c[2] - a[2]);
        break;
      }
      ASSERT_TRUE(ground) << node.name << ": no ground under the placement at " << p.x << ", " << p.y;
      double bound = 1e-3;
      if (strict()) {
        // The square's indices, capped at 63 so that a placement on the far edge at 192 uses the
        // last square and not one beyond it. An east of 10 gives index 3, the square from 9 to 12.
        const long i = std::min(static_cast<long>(p.x / step), 63L), j = std::min(static_cast<long>(p.y / step), 63L);
        const auto h = [&](long di, long dj) {
          // Throws if no vertex was recorded at that corner, so a different grid fails the test
          // instead of passing with a wrong height.
          return height_at.at({std::lround((i + di) * step * 1000), std::lround((j + dj) * step * 1000)});
        };
        // Bilinear ground and two flat triangles through the same four corners differ most at the
        // centre, by a quarter of the twist. With heights 0, 0, 0 and 2 the bilinear centre is 0.5
        // and the triangles give 0 or 1, so the bound is 0.5. The added 1e-4 allows for rounding.
        bound = std::fabs(h(0, 0) + h(1, 1) - h(1, 0) - h(0, 1)) / 4 + 1e-4;
      }
      EXPECT_LE(std::fabs(p.z - *ground), bound) << node.name << " placement at " << p.x << ", " << p.y;
      ++checked;
    }
    // Placements on cell lines are skipped in ace-compat, so this makes sure that some were still
    // compared in each landblock.
    EXPECT_GT(checked, 0u) << node.name;
  }
}

TEST_P(Export, StaticObjectsAndBuildingsStandAtTheirFramesConverted) {
  std::size_t total = 0;
  for (const Node& node : landblock_nodes()) {
    auto objects = world_->objects(landblock_of(node.name));
    ASSERT_TRUE(objects) << objects.error().report();
    // Buildings come in a list of their own with the placed model inside; unwrapping them lets one
    // loop compare both kinds.
    std::vector<PlacedModel> want_objects = objects->objects, want_buildings;
    for (const Building& b : objects->buildings) want_buildings.push_back(b.model);
    for (const auto& [kind, want] : {std::pair{"object", want_objects}, std::pair{"building", want_buildings}}) {
      const std::vector<Node> got = children(node, kind);
      // Fatal on a mismatch, because the loop pairs the two lists by index and would otherwise
      // read past the shorter one.
      ASSERT_EQ(got.size(), want.size()) << node.name << " " << kind;
      for (std::size_t k = 0; k < got.size(); ++k) {
        const Frame& f = want[k].frame;
        char name[16];
        // Node names carry all eight digits in upper case. That makes ten characters and the
        // terminator, which fit in the buffer.
        std::snprintf(name, sizeof name, "0x%08X", want[k].model_id);
        EXPECT_EQ(got[k].name, name);
        EXPECT_GE(got[k].mesh, 0);
        const auto t = converted(f.origin.x, f.origin.y, f.origin.z);
        const auto r = converted_rotation(f.orientation.w, f.orientation.x, f.orientation.y, f.orientation.z);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[k].translation[c], t[c], kFloatRounding * std::max(1.0, std::fabs(t[c])));
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[k].rotation[c], r[c], kFloatRounding) << name;
        // These frames hold only a position and a rotation, so the scale must be exactly one,
        // unlike that of scenery.
        EXPECT_EQ(got[k].scale, (std::array<double, 3>{1, 1, 1}));
        ++total;
      }
    }
  }
  EXPECT_GT(total, 0u);
}

TEST_P(Export, EveryModelsMeshIsTheWorldsMeshConverted) {
  // Each model id shown, with the mesh its nodes draw.
  std::map<std::uint32_t, std::set<int>> meshes;
  for (const Node& lb : landblock_nodes()) {
    for (const int c : lb.children) {
      const Node n = glb_->node(c);
      // With the extension a scenery group has the mesh itself; with plain nodes it has none and
      // its children do. Looking at both levels collects the meshes in either form, filed under
      // the parent's model id.
      if (n.mesh >= 0) meshes[model_of(n.name)].insert(n.mesh);
      for (const int k : n.children) meshes[model_of(n.name)].insert(glb_->node(k).mesh);
    }
  }
  ASSERT_GT(meshes.size(), 5u);
  std::size_t compared = 0, markers = 0;
  for (const auto& [model, used] : meshes) {
    // A model must use one mesh wherever it stands, across all nine landblocks. A second index
    // here means that its geometry was written twice.
    ASSERT_EQ(used.size(), 1u) << "model 0x" << std::hex << model << " drawn by several meshes";
    const int mesh = *used.begin();
    auto want = world_->model_mesh(model);
    // A model that cannot be read and one with no triangles are treated alike: both are drawn as
    // the marker, and there is no geometry to compare.
    if (!want || (*want)->triangles.empty()) {
      EXPECT_EQ(glb_->mesh_name(mesh), "marker") << std::hex << model;
      ++markers;
      continue;
    }
    const ModelMesh& m = **want;
    // A triangle as its corners' positions (exact: the conversion only moves and negates floats),
    // its surface and sidedness; normals compared once matched.
    using Key = std::tuple<std::array<float, 9>, std::optional<std::uint32_t>, bool>;
    // A multimap, since a mesh may hold the same triangle more than once and each copy must be
    // drawn. Normals are the value and not part of the key, because they are compared with a
    // tolerance and the key needs an exact match.
    std::multimap<Key, std::array<double, 9>> expected;
    for (std::size_t t = 0; t < m.triangles.size(); ++t) {
      std::array<float, 9> p{};
      std::array<double, 9> n{};
      for (std::size_t k = 0; k < 3; ++k) {
        // Corners are keyed in their stored order, so an exported triangle with its winding
        // reversed, or starting from another corner, would not be found.
        const Vector3& v = m.positions[m.triangles[t][k]];
        const Vector3& w = m.normals[m.triangles[t][k]];
        p[3 * k] = v.x, p[3 * k + 1] = v.z, p[3 * k + 2] = -v.y;
        n[3 * k] = w.x, n[3 * k + 1] = w.z, n[3 * k + 2] = -w.y;
      }
      expected.emplace(Key{p, m.surfaces[t], m.two_sided[t] != 0}, n);
    }
    std::size_t triangles = 0;
    for (const Primitive& prim : glb_->primitives(mesh)) {
      const Material mat = glb_->material(prim.material);
      std::optional<std::uint32_t> surface;
      // `surface ` is eight characters long, so the ten that follow are the id with its prefix:
      // `surface 0x08000001 two-sided` gives 0x08000001. A material without a surface leaves the
      // value empty, which matches triangles that have none.
      if (mat.name.rfind("surface 0x", 0) == 0) surface = model_of(mat.name.substr(8, 10));
      else EXPECT_EQ(mat.name.rfind("no surface", 0), 0u) << mat.name;
      // The suffix in the name and the flag that viewers obey must say the same.
      EXPECT_EQ(mat.name.ends_with(" two-sided"), mat.double_sided) << mat.name;
      EXPECT_TRUE(glb_->accessor(prim.position).has_bounds);
      const auto pos = glb_->floats(prim.position, 3);
      const auto nor = glb_->floats(prim.normal, 3);
      // Each primitive refers to the model's complete vertex list, in the world's order, and only
      // its indices pick out the triangles of its material. The size is fatal because the loop
      // below indexes both arrays.
      ASSERT_EQ(pos.size(), 3 * m.positions.size()) << std::hex << model;
      for (std::size_t v = 0; v < m.positions.size(); ++v) {
        EXPECT_EQ(pos[3 * v], m.positions[v].x);
        EXPECT_EQ(pos[3 * v + 1], m.positions[v].z);
        EXPECT_EQ(pos[3 * v + 2], -m.positions[v].y);
      }
      const auto idx = glb_->indices(prim.indices);
      // The count runs on across primitives, since a model's triangles are split among them by
      // material.
      for (std::size_t t = 0; t + 2 < idx.size(); t += 3, ++triangles) {
        std::array<float, 9> p{};
        std::array<double, 9> n{};
        for (std::size_t k = 0; k < 9; ++k) {
          // k / 3 picks the corner and k % 3 the component: k = 5 is the z of the second corner.
          p[k] = pos[3 * idx[t + k / 3] + k % 3];
          n[k] = nor[3 * idx[t + k / 3] + k % 3];
        }
        const auto it = expected.find(Key{p, surface, mat.double_sided});
        ASSERT_NE(it, expected.end()) << "model 0x" << std::hex << model << ": a triangle the world's mesh lacks";
        for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(n[k], it->second[k], kFloatRounding) << std::hex << model;
        // Removes just this one entry, so a triangle drawn twice but present once in the world's
        // mesh fails on its second lookup.
        expected.erase(it);
      }
    }
    EXPECT_EQ(triangles, m.triangles.size()) << std::hex << model;
    // Whatever remains was in the world's mesh but was drawn by no primitive.
    EXPECT_TRUE(expected.empty()) << "model 0x" << std::hex << model << ": " << expected.size() << " triangles not drawn";
    ++compared;
  }
  // Shows that real meshes were compared, and not mostly markers, which skip the comparison.
  EXPECT_GT(compared, 5u);
  (void)markers;
}

TEST(DemoWorld, KhronosValidatorReportsNoErrorAndNoWarningOnAllOfItInEveryModeAndForm) {
  marrowvale::test::ScratchDir scratch;
  generate_world(scratch / "world", "", scratch.path());
  // One bake per mode serves both instancing forms, as the form is chosen only at export.
  for (const char* mode : {kAceCompat, kStrict}) {
    const fs::path baked = scratch / (std::string("baked-") + mode);
    bake(scratch / "world", "0x2020..0x2727", mode, baked, scratch.path());
    for (const char* instancing : {"ext", "nodes"}) {
      // The same path is used in each round, so every file has to be validated before the next
      // export replaces it.
      const fs::path glb = scratch / "demo.glb";
      const Outcome o = export_glb({"--dat-dir", (scratch / "world").string(), "--baked", baked.string(), "--landblocks",
                                    "0x2020..0x2727", "--out", glb.string(), "--instancing", instancing},
                                   scratch.path());
      ASSERT_EQ(o.status, 0) << o;
      // The range spans 8 by 8 landblocks, hence 64. None may be skipped, or the validator would
      // pass a file that lacks part of the world.
      EXPECT_NE(o.err.find("stravik-gltf done: 64 landblocks, 0 skipped"), std::string::npos) << o;
      EXPECT_TRUE(validates(glb, scratch.path())) << mode << " " << instancing;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ModesAndInstancing, Export,
                         ::testing::Values(Case{kAceCompat, "ext"}, Case{kAceCompat, "nodes"}, Case{kStrict, "ext"},
                                           Case{kStrict, "nodes"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so hyphens are replaced. Mode and form together keep the four
                           // names distinct, which it also requires.
                           std::string name = std::string(info.param.mode) + "_" + info.param.instancing;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace marrowvale::gltf::test
