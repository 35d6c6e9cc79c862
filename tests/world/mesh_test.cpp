// Meshes for drawing: a model assembled from its records by the documented rule, and a
// landblock's ground that its placements stand on, in both modes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "mode_world.hpp"
#include "model_mesh.hpp"
#include "support/helpers.hpp"
#include "support/world.hpp"
#include "marrowvale/world/world.hpp"

namespace marrowvale {
namespace {

using Tri = std::array<std::uint32_t, 3>;

SWVertex vertex(float x, float y, float z, Vector3 normal = {0.0f, 0.0f, 1.0f}) {
  SWVertex v;
  v.origin = {x, y, z};
  v.normal = normal;
  return v;
}

// The surface index picks an entry of the object's leading ids. Among the cases below, side mode 2
// yields a two-sided triangle and 0 a one-sided one.
Polygon polygon(std::vector<std::uint16_t> ids, std::uint16_t index_a = 0, std::int32_t side_mode = 0) {
  Polygon p;
  p.vertex_ids = std::move(ids);
  p.index_a = index_a;
  p.side_mode = side_mode;
  p.poly_flags = 0x04;
  return p;
}

// A unit square in the ground plane, facing up: vertex ids 0..3 counter-clockwise from (0, 0).
GfxObj square(std::uint32_t id, Vector3 normal = {0.0f, 0.0f, 1.0f}) {
  GfxObj g;
  g.id = id;
  g.leading_ids = {0x08000010, 0x08000020};
  g.vertex_array.vertex_type = 1;
  g.vertex_array.vertices = {{0, vertex(0, 0, 0, normal)}, {1, vertex(1, 0, 0, normal)},
                             {2, vertex(1, 1, 0, normal)}, {3, vertex(0, 1, 0, normal)}};
  g.vertex_array.vertex_count = 4;
  g.drawing_polygons = {{0, polygon({0, 1, 2, 3})}};
  return g;
}

// Computes the unit cross product of the edges from the first corner, so the result follows the
// winding: counter-clockwise seen from the front points towards the viewer. The triangle must have
// area, since a degenerate one divides by zero and gives NaN.
Vector3 face_normal(const ModelMesh& m, const Tri& t) {
  const Vector3 a = m.positions[t[0]], b = m.positions[t[1]], c = m.positions[t[2]];
  const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
  const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
  const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  const double n = std::sqrt(nx * nx + ny * ny + nz * nz);
  return {static_cast<float>(nx / n), static_cast<float>(ny / n), static_cast<float>(nz / n)};
}

void expect_near(const Vector3& got, const Vector3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-5) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5) << what;
  EXPECT_NEAR(got.z, want.z, 1e-5) << what;
}

// Checks what the tests rely on before indexing: one normal per position, one surface and one side
// flag per triangle, and vertex indices in range. A fatal failure here leaves only this helper,
// and the calling test continues.
void expect_well_formed(const ModelMesh& m) {
  ASSERT_EQ(m.normals.size(), m.positions.size());
  ASSERT_EQ(m.surfaces.size(), m.triangles.size());
  ASSERT_EQ(m.two_sided.size(), m.triangles.size());
  for (const Vector3& n : m.normals) {
    EXPECT_NEAR(std::sqrt(double{n.x} * n.x + double{n.y} * n.y + double{n.z} * n.z), 1.0, 1e-6);
  }
  for (const Tri& t : m.triangles) {
    for (const std::uint32_t v : t) EXPECT_LT(v, m.positions.size());
  }
}

TEST(GraphicsObjectMesh, APolygonIsAFanOverItsStoredOrder) {
  // The stored normal has length 2.5, so the unit normal expected below can come only from
  // normalising it.
  GfxObj g = square(0x01000001, {0.0f, 0.0f, 2.5f});
  const ModelMesh m = gfx_obj_mesh(g);
  expect_well_formed(m);
  EXPECT_EQ(m.model_id, 0x01000001u);
  EXPECT_EQ(m.positions.size(), 4u);  // shared between the two triangles
  ASSERT_EQ(m.triangles.size(), 2u);
  for (std::size_t t = 0; t < 2; ++t) {
    expect_near(face_normal(m, m.triangles[t]), {0, 0, 1}, "front faces the stored normals");
    EXPECT_EQ(m.surfaces[t], 0x08000010u);
    EXPECT_EQ(m.two_sided[t], 0);
  }
  // Corner 2 of the second triangle must be vertex 3 at (0, 1, 0). A strip or another starting
  // corner would put a different vertex there.
  expect_near(m.positions[m.triangles[1][2]], {0, 1, 0}, "the second triangle is (v0, v2, v3)");
  expect_near(m.normals[0], {0, 0, 1}, "a stored normal made unit length");
  ASSERT_TRUE(m.bounds);
  EXPECT_EQ(m.bounds->min, (Vector3{0, 0, 0}));
  EXPECT_EQ(m.bounds->max, (Vector3{1, 1, 0}));
}

// The position count covers only vertices that some triangle uses, not all four of the square.
struct PolygonCase {
  std::string name;
  // Ordered by polygon id, so the order in which a case writes its entries does not affect the
  // order of the triangles.
  std::map<std::uint16_t, Polygon> polygons;
  std::size_t triangles;
  std::size_t positions;
  std::vector<std::optional<std::uint32_t>> surfaces;
  std::vector<std::uint8_t> two_sided;
};

class GraphicsObjectPolygons : public ::testing::TestWithParam<PolygonCase> {};

TEST_P(GraphicsObjectPolygons, AreCutByTheRule) {
  GfxObj g = square(0x01000002);
  g.drawing_polygons = GetParam().polygons;
  const ModelMesh m = gfx_obj_mesh(g);
  expect_well_formed(m);
  EXPECT_EQ(m.triangles.size(), GetParam().triangles);
  EXPECT_EQ(m.positions.size(), GetParam().positions);
  EXPECT_EQ(m.surfaces, GetParam().surfaces);
  EXPECT_EQ(m.two_sided, GetParam().two_sided);
  // Bounds exist only when there is something to draw, even though the object still has its four
  // vertices.
  EXPECT_EQ(m.bounds.has_value(), !m.triangles.empty());
}

// The fan of {0, 1, 1, 2} is (0, 1, 1) and (0, 1, 2); the first repeats a vertex and is dropped,
// leaving one triangle over three positions. Id 9 is not in the square, so its polygon adds
// neither triangle nor position. Surface index 7 lies beyond the two leading ids, which leaves the
// surface empty but keeps the triangle.
INSTANTIATE_TEST_SUITE_P(
    Cases, GraphicsObjectPolygons,
    ::testing::Values(
        PolygonCase{"RepeatedVertexSkipsOnlyItsTriangle", {{0, polygon({0, 1, 1, 2})}}, 1, 3, {0x08000010u}, {0}},
        PolygonCase{"UnknownVertexSkipsThePolygon", {{0, polygon({0, 1, 9})}, {1, polygon({1, 2, 3})}}, 1, 3,
                    {0x08000010u}, {0}},
        PolygonCase{"SurfaceAndSidesPerPolygon",
                    {{4, polygon({0, 1, 2}, 1, 2)}, {2, polygon({0, 2, 3}, 7, 0)}},
                    2,
                    4,
                    {std::nullopt, 0x08000020u},  // ascending polygon id: 2 before 4
                    {0, 1}},
        PolygonCase{"TooFewVertices", {{0, polygon({0, 1})}, {1, polygon({})}}, 0, 0, {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(GraphicsObjectMesh, AVertexWithoutAUsableNormalTakesEachTrianglesOwn) {
  for (const Vector3 bad : {Vector3{0, 0, 0}, Vector3{NAN, 0, 1}, Vector3{INFINITY, 0, 0}}) {
    GfxObj g = square(0x01000003);
    g.vertex_array.vertices[2].normal = bad;
    // With this corner raised, the face normals point along (0.5, 0, 1) and (0, 0.5, 1). On a flat
    // square both would be (0, 0, 1), and a single shared normal would pass unnoticed.
    g.vertex_array.vertices[0].origin.z = 0.5f;  // the two triangles are no longer coplanar
    const ModelMesh m = gfx_obj_mesh(g);
    expect_well_formed(m);
    // Vertex 2 is in both triangles: one corner each.
    EXPECT_EQ(m.positions.size(), 5u);
    for (const Tri& t : m.triangles) {
      const Vector3 face = face_normal(m, t);
      for (const std::uint32_t v : t) {
        // The corner is found by its position, because the split copies of vertex 2 have no fixed
        // index.
        if (m.positions[v] == Vector3{1, 1, 0}) expect_near(m.normals[v], face, "the triangle's own normal");
      }
    }
  }
}

// Two parts with frames under several keys; the setup picks its resting pose.
struct SetupCase {
  std::string name;
  std::vector<std::uint32_t> keys;  // placement keys present
  Vector3 expected_origin;          // where part 0's vertex (0, 0, 0) lands
};

class SetupPose : public ::testing::TestWithParam<SetupCase> {};

// Each placement moves the part to x = 10 + key, so the landing point tells which key was used: 10
// for key 0, 13 for key 3, and 0 when no frame applied. The keys are given out of order so that
// the first one inserted is not the one expected.
TEST_P(SetupPose, IsKeyZeroThenTheLowestKeyThenTheIdentity) {
  SetupModel s;
  s.id = 0x02000001;
  s.parts = {0x01000001};
  for (const std::uint32_t key : GetParam().keys) {
    PlacementType p;
    const auto k = static_cast<float>(key);
    p.frames = {Frame{{10 + k, 0, 0}, {1, 0, 0, 0}}};
    s.placements[key] = p;
  }
  const GfxObj part = square(0x01000001);
  // The callback lends a pointer to a local object, which has to outlive the call.
  auto m = setup_mesh(s, [&](std::uint32_t) -> Result<const GfxObj*> { return &part; });
  ASSERT_TRUE(m);
  ASSERT_EQ(m->triangles.size(), 2u);
  expect_near(m->positions[0], GetParam().expected_origin, GetParam().name);
  EXPECT_EQ(m->model_id, 0x02000001u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupPose,
                         ::testing::Values(SetupCase{"KeyZero", {3, 0, 7}, {10, 0, 0}},
                                           SetupCase{"LowestKey", {7, 3}, {13, 0, 0}},
                                           SetupCase{"NoPlacement", {}, {0, 0, 0}}),
                         [](const auto& info) { return info.param.name; });

TEST(SetupMesh, PartsAreScaledThenTurnedThenMoved) {
  SetupModel s;
  s.id = 0x02000002;
  s.flags = 0x2;
  s.parts = {0x01000001, 0x01000001, 0x01000001, 0x01000001};
  // The scale differs in x and y, so scaling after the turn would give another result: (1, 1)
  // would turn to (-1, 1) and then scale to (-2, 3), not (-3, 2).
  s.part_vectors = {{2, 3, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  PlacementType rest;
  const float h = std::sqrt(0.5f);
  rest.frames = {Frame{{5, 6, 7}, {h, 0, 0, h}},             // a quarter turn about z
                 Frame{{0, 0, 0}, {0, 0, 0, 0}},             // a zero quaternion: the identity
                 Frame{{0, 0, 0}, {1, NAN, 0, 0}},           // no rotation at all: the identity
                 Frame{{0, 0, 0}, {INFINITY, 0, 0, 1}}};
  s.placements[0] = rest;
  const GfxObj part = square(0x01000001);
  auto m = setup_mesh(s, [&](std::uint32_t) -> Result<const GfxObj*> { return &part; });
  ASSERT_TRUE(m);
  expect_well_formed(*m);
  // Four parts of four vertices each. Parts do not share positions, even when they use the same
  // graphics object and land in the same place.
  ASSERT_EQ(m->positions.size(), 16u);
  // Part 0's (1, 1, 0) scaled to (2, 3, 0), turned to (−3, 2, 0), moved to (2, 8, 7).
  expect_near(m->positions[2], {2, 8, 7}, "scaled, turned, moved");
  // Each part's vertices follow the previous part's, so these are vertex 2 of parts 1, 2 and 3: 4
  // + 2, 8 + 2 and 12 + 2.
  for (const std::size_t i : {6u, 10u, 14u}) expect_near(m->positions[i], {1, 1, 0}, "the identity");
  ASSERT_TRUE(m->bounds);
  // The two limits come from different parts. Part 0 spans x from 2 to 5 and y from 6 to 8, while
  // the unmoved parts span 0 to 1 in both, so the bounds must cover all parts after placement.
  EXPECT_EQ(m->bounds->min.x, 0.0f);
  EXPECT_EQ(m->bounds->max.y, 8.0f);
  for (const Tri& t : m->triangles) expect_near(face_normal(*m, t), {0, 0, 1}, "still facing up");
}

TEST(SetupMesh, AMirroringScaleKeepsFrontsFront) {
  // A box corner: a triangle facing +x; mirrored in x it must face −x, wound so and normal so.
  GfxObj g;
  g.id = 0x01000001;
  g.vertex_array.vertex_type = 1;
  g.vertex_array.vertices = {{0, vertex(1, 0, 0, {1, 0, 0})}, {1, vertex(1, 1, 0, {1, 0, 0})},
                             {2, vertex(1, 0, 1, {1, 0, 0})}};
  g.drawing_polygons = {{0, polygon({0, 1, 2})}};
  SetupModel s;
  s.id = 0x02000003;
  s.flags = 0x2;
  s.parts = {0x01000001};
  // One negative factor mirrors the part. The scaled corners (-1, 0, 0), (-1, 2, 0) and (-1, 0, 1)
  // in their stored order still give a face normal of +x, so the winding has to be reversed for
  // the front to face -x. An even number of negative factors would need no reversal.
  s.part_vectors = {{-1, 2, 1}};
  auto m = setup_mesh(s, [&](std::uint32_t) -> Result<const GfxObj*> { return &g; });
  ASSERT_TRUE(m);
  expect_well_formed(*m);
  ASSERT_EQ(m->triangles.size(), 1u);
  expect_near(face_normal(*m, m->triangles[0]), {-1, 0, 0}, "winding");
  // The normals have to flip together with the winding; if only one of them did, lighting and
  // facing would disagree.
  for (const Vector3& n : m->normals) expect_near(n, {-1, 0, 0}, "normal");
}

TEST(SetupMesh, PartsThatAreNotThereAreLeftOutAndListed) {
  SetupModel s;
  s.id = 0x02000004;
  // The good part appears first and last, so the four triangles expected below show that assembly
  // carries on past the three unusable entries.
  s.parts = {0x01000001, 0x0E000001, 0x01000009, 0x01000008, 0x01000001};
  const GfxObj part = square(0x01000001);
  // The callback would return a square for 0x0E000001 too. Its entry in the list therefore shows
  // that the id itself rules the part out, whatever the callback could supply.
  auto m = setup_mesh(s, [&](std::uint32_t id) -> Result<const GfxObj*> {
    if (id == 0x01000009) return std::unexpected(Error(ErrorKind::NotFound, "gone"));
    if (id == 0x01000008) return std::unexpected(Error(ErrorKind::Damaged, "bad"));
    return &part;
  });
  ASSERT_TRUE(m);
  EXPECT_EQ(m->triangles.size(), 4u);
  // Each entry gives the position in the part list, the id and the reason, in part order. The
  // position matters because the same id can occur more than once.
  EXPECT_EQ(m->left_out, (std::vector<LeftOutPart>{{1, 0x0E000001, LeftOutKind::NotGraphicsObject},
                                                   {2, 0x01000009, LeftOutKind::NotFound},
                                                   {3, 0x01000008, LeftOutKind::Damaged}}));
  // A system failure is not a fact about the model, so it ends the assembly with that error and is
  // not listed as a part left out.
  auto failed = setup_mesh(s, [&](std::uint32_t) -> Result<const GfxObj*> {
    return std::unexpected(Error(ErrorKind::Io, "Input/output error"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
}

// Through a World over written archives: what the archive holds, lacks or cannot decode.
class WorldModelMesh : public ::testing::Test {
 protected:
  void SetUp() override {
    records_ = test::make_world();
    records_.gfx[0x01000011] = square(0x01000011);
    SetupModel tree;
    tree.id = 0x02000011;
    // The second part has no record, so this setup yields the first part's two triangles and one
    // entry in the list of parts left out.
    tree.parts = {0x01000011, 0x01000009};
    records_.setups[tree.id] = tree;
    // Raw bytes bypass the encoder, which puts records into the archive that exist but do not
    // decode.
    records_.raw_portal[0x02000012] = {0x12, 0x00, 0x00, 0x02, 0x00};
    records_.raw_portal[0x01000012] = {0x12, 0x00, 0x00, 0x01};
    SetupModel broken_part;
    broken_part.id = 0x02000013;
    // This setup decodes well and only its part is damaged, in contrast to the damaged setup
    // record above.
    broken_part.parts = {0x01000012};
    records_.setups[broken_part.id] = broken_part;
    test::write_world(records_, scratch_.path());
    auto opened = World::open(scratch_.path());
    ASSERT_TRUE(opened) << opened.error().report();
    world_.emplace(std::move(*opened));
  }
  // Kept after writing so that a mesh read through the archive can be compared with one built
  // directly from the same record.
  test::World records_;
  test::ScratchDir scratch_;
  std::optional<World> world_;
};

TEST_F(WorldModelMesh, EachAnswerIsTheArchivesFact) {
  struct Case {
    std::uint32_t id;
    // Empty when a mesh is expected; the other two expectations are then checked, and otherwise
    // they are ignored.
    std::optional<ErrorKind> error;
    std::size_t triangles;
    std::vector<LeftOutPart> left_out;
  };
  // Damage counts differently by level: a damaged part leaves a mesh with zero triangles and a
  // note, while a damaged record under the requested id is an error. An id outside both model
  // classes is reported as not found.
  const Case cases[] = {
      {0x01000011, std::nullopt, 2, {}},
      {0x02000011, std::nullopt, 2, {{1, 0x01000009, LeftOutKind::NotFound}}},
      {0x02000013, std::nullopt, 0, {{0, 0x01000012, LeftOutKind::Damaged}}},
      {0x01000004, std::nullopt, 0, {}},  // no drawing polygons
      {0x01000077, ErrorKind::NotFound, 0, {}},
      {0x0E000001, ErrorKind::NotFound, 0, {}},
      {0x02000012, ErrorKind::Damaged, 0, {}},
      {0x01000012, ErrorKind::Damaged, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto m = world_->model_mesh(c.id);
    if (c.error) {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().kind(), *c.error) << m.error().report();
      continue;
    }
    ASSERT_TRUE(m) << m.error().report();
    EXPECT_EQ((*m)->triangles.size(), c.triangles);
    EXPECT_EQ((*m)->left_out, c.left_out);
    if (c.id == 0x01000011) {
      // Compares the whole mesh, so writing, reading and assembling through the archive must
      // change nothing.
      EXPECT_EQ(**m, gfx_obj_mesh(records_.gfx.at(c.id)));
    }
    // Assembled once: the second ask shares the first answer.
    auto again = world_->model_mesh(c.id);
    ASSERT_TRUE(again);
    // The first result is still held at this point, so equal addresses mean the same mesh object
    // and not reused memory.
    EXPECT_EQ(again->get(), m->get());
  }
}

// The ground the placements stand on.
class TerrainMeshTest : public test::ModeWorld {
 protected:
  void SetUp() override {
    // The base has to run first, because it prepares the world that the next line reads.
    test::ModeWorld::SetUp();
    auto lb = world_->landblock(test::kWithBuildings);
    // Two checks are needed: the read itself can fail, and a successful read can still hold no
    // landblock.
    ASSERT_TRUE(lb && *lb);
    landblock_ = std::move(**lb);
  }
  Landblock landblock_;
};

// The height of the mesh's triangle under (x, y), from the mesh alone: the square under the point
// (its two triangles are listed together, cell by cell), then the one of them that holds it.
double mesh_height(const TerrainMesh& mesh, double x, double y) {
  // A landblock is 8 by 8 cells of 24 units, each cut into n by n squares. With n = 3 a square is
  // 8 wide, so the point (50, 30) has i = 6 and j = 3, which is cell (2, 1) and its first square:
  // (8 * 2 + 1) * 9 = 153, held by triangles 306 and 307.
  const unsigned n = mesh.subdivision;
  const double step = 24.0 / n;
  // The minimum keeps a point on the far edge, at 192, in the last square; without it the index
  // would run one past the end.
  const auto i = static_cast<unsigned>(std::min(std::floor(x / step), 8.0 * n - 1));
  const auto j = static_cast<unsigned>(std::min(std::floor(y / step), 8.0 * n - 1));
  const std::size_t square = (8 * (i / n) + j / n) * n * n + (i % n) * n + j % n;
  for (std::size_t k = 2 * square; k < 2 * square + 2; ++k) {
    const Tri& t = mesh.triangles[k];
    const Vector3 a = mesh.positions[t[0]], b = mesh.positions[t[1]], c = mesh.positions[t[2]];
    // Twice the signed area of the triangle in plan. Dividing by it turns the partial areas below
    // into weights of the corners, which sum to 1 and interpolate the height.
    const double det = (double{b.x} - a.x) * (double{c.y} - a.y) - (double{c.x} - a.x) * (double{b.y} - a.y);
    const double l1 = ((x - a.x) * (double{c.y} - a.y) - (double{c.x} - a.x) * (y - a.y)) / det;
    const double l2 = ((double{b.x} - a.x) * (y - a.y) - (x - a.x) * (double{b.y} - a.y)) / det;
    const double l0 = 1 - l1 - l2;
    // A point on the shared diagonal has a weight near 0 that rounding may push slightly negative.
    // The tolerance keeps both triangles from rejecting it.
    if (l0 < -1e-9 || l1 < -1e-9 || l2 < -1e-9) continue;
    return l0 * a.z + l1 * b.z + l2 * c.z;
  }
  // A NaN makes any near comparison fail, so a point that neither triangle holds cannot pass as a
  // match.
  return NAN;
}

TEST_P(TerrainMeshTest, VerticesAreTheGroundsHeightsAndEveryTriangleFacesUp) {
  for (const unsigned n : {1u, 3u, 8u}) {
    const TerrainMesh mesh = terrain_mesh(landblock_, n);
    // Only strict mode follows the requested subdivision; the other mode keeps one square per cell
    // whatever is asked.
    const unsigned want = GetParam() == BakeMode::Strict ? n : 1;
    ASSERT_EQ(mesh.subdivision, want);
    // For a subdivision of 3 this gives 25 vertices per side, 625 positions and 24 * 24 * 2 = 1152
    // triangles.
    const unsigned side = 8 * want + 1;
    ASSERT_EQ(mesh.positions.size(), std::size_t{side} * side);
    ASSERT_EQ(mesh.normals.size(), mesh.positions.size());
    ASSERT_EQ(mesh.triangles.size(), 128u * want * want);
    for (unsigned i = 0; i < side; ++i) {
      for (unsigned j = 0; j < side; ++j) {
        const Vector3& p = mesh.positions[side * i + j];
        EXPECT_EQ(p.x, 24.0f * static_cast<float>(i) / static_cast<float>(want));
        EXPECT_EQ(p.y, 24.0f * static_cast<float>(j) / static_cast<float>(want));
        if (i % want == 0 && j % want == 0) {
          // Landblock heights form a 9 by 9 grid with x as the slower index, the same layout as
          // the mesh. Every want-th vertex falls on that grid and must match it exactly.
          EXPECT_EQ(p.z, landblock_.heights[9 * (i / want) + j / want]) << i << "," << j;
        }
        // Exact equality also holds at the vertices between grid points, so the mesh has to sample
        // the landblock's own height function and not interpolate separately.
        EXPECT_EQ(p.z, landblock_.ground_height(p.x, p.y)) << i << "," << j;
        EXPECT_GT(mesh.normals[side * i + j].z, 0.0f);
      }
    }
    for (const Tri& t : mesh.triangles) {
      const Vector3 a = mesh.positions[t[0]], b = mesh.positions[t[1]], c = mesh.positions[t[2]];
      // A positive area in plan means counter-clockwise seen from above, so the front faces up. It
      // also rules out triangles without area.
      EXPECT_GT((double{b.x} - a.x) * (double{c.y} - a.y) - (double{c.x} - a.x) * (double{b.y} - a.y), 0.0);
    }
  }
}

TEST_P(TerrainMeshTest, PlacementsStandOnIt) {
  int checked = 0;
  for (const std::uint16_t id : {test::kWithBuildings, test::kNoObjectRecord}) {
    auto lb = world_->landblock(id);
    auto placements = world_->placements(id);
    ASSERT_TRUE(lb && *lb && placements && *placements);
    const TerrainMesh mesh = terrain_mesh(**lb);
    const unsigned n = mesh.subdivision;
    const unsigned side = 8 * n + 1;
    for (const SceneryPlacement& p : **placements) {
      if (std::fmod(p.x, 24.0f) == 0 || std::fmod(p.y, 24.0f) == 0) continue;  // a seam picks either side
      double bound = 0.001;
      if (GetParam() == BakeMode::Strict) {
        // A flat square under a bilinear surface: off by at most a quarter of the square's twist.
        const auto i = static_cast<unsigned>(std::floor(p.x * n / 24.0));
        const auto j = static_cast<unsigned>(std::floor(p.y * n / 24.0));
        // The offsets a and b are 0 or 1 and pick the corners of the square under the placement,
        // relative to its lowest x and y.
        const auto h = [&](unsigned a, unsigned b) { return double{mesh.positions[side * (i + a) + (j + b)].z}; };
        // With corner heights 0, 0, 0 and 4 the twist is 4. At the centre the bilinear surface is
        // at 1 while the two flat triangles are at 2 or 0, depending on the diagonal, so they
        // differ by 1, a quarter of the twist.
        bound += std::fabs(h(0, 0) + h(1, 1) - h(1, 0) - h(0, 1)) / 4;
      }
      EXPECT_NEAR(p.z, mesh_height(mesh, p.x, p.y), bound) << id << ": " << p.x << "," << p.y;
      ++checked;
    }
  }
  // Placements on seams are skipped, so this guards against a run in which hardly any were
  // compared.
  EXPECT_GE(checked, 10);
}

TEST_P(TerrainMeshTest, SubdivisionIsClampedToItsRange) {
  EXPECT_EQ(terrain_mesh(landblock_, 0).subdivision, 1u);
  // A request above the range is lowered to the maximum and a request of 0 is raised to 1; neither
  // is an error.
  EXPECT_EQ(terrain_mesh(landblock_, 1000).subdivision, GetParam() == BakeMode::Strict ? kMaxTerrainSubdivision : 1u);
}

// Runs each terrain test once per mode, and the tests read the mode back to choose their
// expectations.
INSTANTIATE_TEST_SUITE_P(Modes, TerrainMeshTest, ::testing::Values(BakeMode::AceCompat, BakeMode::Strict),
                         [](const auto& info) { return info.param == BakeMode::Strict ? "Strict" : "AceCompat"; });

}  // namespace
}  // namespace marrowvale
