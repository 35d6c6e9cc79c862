// The command around the file: its usage errors, a bake it refuses, what it makes of archives with
// a model missing or a building at a tilt, landblocks the bake did not bake, and the same bytes
// for the same inputs.

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "glb_reader.hpp"
#include "gltf_world.hpp"
#include "marrowvale/common/version.hpp"
#include "support/hostile_world.hpp"

namespace marrowvale::gltf::test {
namespace {

using hostile::kBothLandblocks;

// The marker test spells this id and the next as text, both in the warnings and in the node names,
// so a change here must be made there too.
constexpr std::uint32_t kMissingModel = 0x01000077;
constexpr std::uint32_t kDamagedModel = 0x01000078;

// The hostile tests' world with its building tilted about all three axes by a quaternion of
// length 2, a second building of a model the portal archive lacks and a third of one that does
// not decode.
hostile::World tilted_world() {
  hostile::World w = hostile::World::standard();
  LandblockInfo info = hostile::one_building(hostile::kBuildingGfx);
  // The squares sum to 2.56 + 0.16 + 0.64 + 0.64 = 4, so the length is 2. An export that skipped
  // the division would write components twice too large, which the tilt test would catch.
  info.buildings[0].frame.orientation = {1.6f, 0.4f, 0.8f, 0.8f};
  // Added after the tilted building so that it keeps index 0, where the tilt test looks for it.
  info.buildings.push_back(BuildInfo{kMissingModel, hostile::at(150.0f, 40.0f), 0, {}});
  info.buildings.push_back(BuildInfo{kDamagedModel, hostile::at(40.0f, 150.0f), 0, {}});
  w.portal.put(kDamagedModel, hostile::Bytes{1, 2, 3});
  // The edits above touch only a local record. They reach the archive when it is encoded and put
  // under the landblock's info key.
  w.cell.put(hostile::kInfo, encode(info));
  return w;
}

class Command : public ::testing::Test {
 protected:
  // The archives must be on disk before the bake reads them. No mode is passed, so the bake runs
  // in its default one, and its directory bears the name that args() looks for.
  void SetUp() override {
    tilted_world().write(dats());
    must_run({STRAVIK_BIN, "--dat-dir", dats().string(), "--landblocks", std::string(kBothLandblocks), "--out",
              baked(kAceCompat).string()},
             scratch());
  }
  const fs::path& scratch() const { return scratch_.path(); }
  fs::path dats() const { return scratch_ / "dats"; }
  fs::path baked(std::string_view mode) const { return scratch_ / ("baked-" + std::string(mode)); }
  fs::path out() const { return scratch_ / "scene.glb"; }
  // Builds a complete, valid command line, to which a test adds its own options. The order
  // matters: the damage test swaps the archive directory by writing to element 1.
  std::vector<std::string> args(std::string_view mode = kAceCompat, std::string_view landblocks = "0xA9B4") const {
    return {"--dat-dir", dats().string(), "--baked", baked(mode).string(), "--landblocks", std::string(landblocks),
            "--out", out().string()};
  }

  // GoogleTest builds a new fixture for each test, so each starts with its own directory, archives
  // and bake, and damage done by one test is not seen by the next.
  marrowvale::test::ScratchDir scratch_;
};

// `extra` is appended to a valid command line; `says` is a piece of text that standard error must
// then contain.
struct UsageCase {
  std::vector<std::string> extra;
  std::string says;
};

TEST_F(Command, UsageErrorsEndWithStatusTwoAndWriteNothing) {
  // 0 and 65 sit just outside the accepted range of 1 to 64. The hexadecimal, signed and empty
  // forms check that the number is parsed strictly, and `EXT` that the instancing form is matched
  // by case.
  const std::vector<UsageCase> cases = {
      {{"--subdivide", "0"}, "expected a decimal integer from 1 to 64"},
      {{"--subdivide", "65"}, "expected a decimal integer from 1 to 64"},
      {{"--subdivide", "0x8"}, "invalid value `0x8`"},
      {{"--subdivide", "-1"}, "--subdivide"},
      {{"--subdivide", "+8"}, "invalid value `+8`"},
      {{"--subdivide="}, "invalid value ``"},
      {{"--instancing", "gpu"}, "expected `ext` or `nodes`"},
      {{"--instancing", "EXT"}, "expected `ext` or `nodes`"},
      {{"--verbose=1"}, "verbose"},
      {{"--frobnicate"}, "--frobnicate"},
      // Given a value for an ace-compat bake, whose ground has no squares to cut.
      {{"--subdivide", "8"}, "--subdivide applies to strict bakes"},
  };
  for (const UsageCase& c : cases) {
    // Starts from fresh valid arguments each time, so the case's own extra is the sole cause of
    // the failure.
    std::vector<std::string> a = args();
    a.insert(a.end(), c.extra.begin(), c.extra.end());
    const Outcome o = export_glb(a, scratch());
    EXPECT_EQ(o.status, 2) << ::testing::PrintToString(c.extra) << o;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << ::testing::PrintToString(c.extra) << o;
    EXPECT_NE(o.err.find("Usage: stravik-gltf [OPTIONS] --dat-dir <PATH> --baked <DIR> --landblocks <LB_SPEC> --out"),
              std::string::npos)
        << o;
    // No step of the fixture creates this path, so if it exists here, a refused command wrote it.
    EXPECT_FALSE(fs::exists(out())) << ::testing::PrintToString(c.extra);
  }
  // Every missing option is named at once.
  const Outcome none = export_glb({}, scratch());
  EXPECT_EQ(none.status, 2);
  for (const char* option : {"--dat-dir", "--baked", "--landblocks", "--out"}) {
    // The usage line also names these four options, so a plain search would succeed even with no
    // list. The line break and two spaces tie the match to an entry of the list itself.
    EXPECT_NE(none.err.find(std::string("\n  ") + option), std::string::npos) << option << none;
  }
}

TEST_F(Command, HelpAndVersionAnswerWithStatusZero) {
  // Asked for without any of the required options, and answered on standard output rather than
  // standard error.
  const Outcome help = export_glb({"--help"}, scratch());
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--dat-dir", "--baked", "--landblocks", "--out", "--instancing", "--subdivide", "--verbose"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const Outcome version = export_glb({"--version"}, scratch());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("stravik-gltf ") + MARROWVALE_VERSION_STRING + "\n");
}

TEST_F(Command, ADamagedOrUnreadableBakeIsStatusOneAndNoFile) {
  const auto placement_file = baked(kAceCompat) / "0xA9B4.scenery.jsonl";
  const auto manifest = baked(kAceCompat) / "bake-source.sha256";
  struct Damage {
    const char* what;
    // Run in the loop just before the export, not when the table is built. The lambdas capture
    // locals by reference, so those must outlive the loop.
    std::function<void()> apply;
    std::string says;
  };
  // Both files are read before any damage, because the end of each round writes these copies back.
  const std::string lines = marrowvale::test::read_file(placement_file);
  const std::string manifest_text = marrowvale::test::read_file(manifest);
  // The case with other archives must stay last: nothing removes its directory, and once that
  // exists the loop points each later export at it.
  const std::vector<Damage> cases = {
      {"a line cut short", [&] { marrowvale::test::write_file(placement_file, lines.substr(0, lines.size() / 2)); }, "line "},
      {"a line not of the bake's form",
       [&] { marrowvale::test::write_file(placement_file, "{\"obj_id\":1}\n" + lines); }, "line 1"},
      {"the placement file a directory", [&] {
         // A directory cannot be created over an existing file, so the file has to go first.
         fs::remove(placement_file);
         fs::create_directory(placement_file);
       }, "0xA9B4.scenery.jsonl"},
      {"no manifest", [&] { fs::remove(manifest); }, "--baked"},
      {"archives other than the bake's", [&] { hostile::World::standard().write(scratch_ / "other"); },
       "was not baked from the archives in --dat-dir"},
  };
  for (const Damage& d : cases) {
    d.apply();
    std::vector<std::string> a = args();
    // Element 1 is the value of --dat-dir. The bake stays as it was and only the archives differ,
    // which is the mismatch that the manifest has to reveal.
    if (fs::exists(scratch_ / "other")) a[1] = (scratch_ / "other").string();
    const Outcome o = export_glb(a, scratch());
    EXPECT_EQ(o.status, 1) << d.what << ": " << o;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with the prefix.
    EXPECT_EQ(o.err.rfind("Error: ", 0), 0u) << d.what << ": " << o;
    EXPECT_NE(o.err.find(d.says), std::string::npos) << d.what << ": " << o;
    EXPECT_FALSE(fs::exists(out())) << d.what;
    // Back to the bake as written, for the next case.
    fs::remove_all(placement_file);
    // The path has to be cleared first, because the third case leaves a directory there and a file
    // cannot be written over it.
    marrowvale::test::write_file(placement_file, lines);
    marrowvale::test::write_file(manifest, manifest_text);
  }
}

// Finds the landblock node named `name` among the scene's roots.
Node landblock(const Glb& glb, std::string_view name) {
  for (const int i : glb.scene_roots()) {
    Node n = glb.node(i);
    if (n.name == name) return n;
  }
  // This records a failure but does not stop the caller, which carries on with a default node.
  ADD_FAILURE() << "no node " << name;
  return {};
}

TEST_F(Command, AMissingOrDamagedModelIsAMarkerWithAWarningAndStatusZero) {
  const Outcome o = export_glb(args(), scratch());
  ASSERT_EQ(o.status, 0) << o;
  for (const char* model : {"0x01000077", "0x01000078"}) {
    EXPECT_NE(o.err.find(std::string("WARN  stravik-gltf] model ") + model + ": "), std::string::npos) << model << o;
  }
  EXPECT_NE(o.err.find(", 1 missing model, 1 damaged model → "), std::string::npos) << o;
  const Glb glb(out());
  ASSERT_TRUE(glb.ok());
  // The game's north becomes glTF's negative z: the building at east 150, north 40 and height 0 is
  // expected at (150, 0, −40).
  const std::map<std::string, std::array<double, 3>> where{{"0x01000077", {150, 0, -40}}, {"0x01000078", {40, 0, -150}}};
  std::size_t found = 0;
  for (const int c : landblock(glb, "0xA9B4").children) {
    const Node n = glb.node(c);
    if (!where.contains(n.name)) continue;
    ++found;
    EXPECT_EQ(n.kind, "building");
    EXPECT_EQ(glb.mesh_name(n.mesh), "marker");
    EXPECT_EQ(n.translation, where.at(n.name));
  }
  // Without this count the loop would pass even if neither marker had been written.
  EXPECT_EQ(found, 2u);
  EXPECT_TRUE(validates(out(), scratch()));
}

TEST_F(Command, ABuildingAtATiltStandsAtItsFrameConverted) {
  ASSERT_EQ(export_glb(args(), scratch()).status, 0);
  const Glb glb(out());
  ASSERT_TRUE(glb.ok());
  std::vector<Node> buildings;
  for (const int c : landblock(glb, "0xA9B4").children) {
    if (Node n = glb.node(c); n.kind == "building") buildings.push_back(n);
  }
  // The tilted building, the missing model and the damaged one. The size is asserted before index
  // 0 is read.
  ASSERT_EQ(buildings.size(), 3u);
  // (w, x, y, z) = (1.6, 0.4, 0.8, 0.8), of length 2: glTF's [x, z, −y, w] over 2.
  const std::array<double, 4> want{0.2, 0.4, -0.4, 0.8};
  // The components are stored in single precision, hence a tolerance instead of equality. The sign
  // is checked too, although a negated quaternion would describe the same rotation.
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(buildings[0].rotation[c], want[c], 1e-7) << c;
  EXPECT_EQ(buildings[0].translation, (std::array<double, 3>{96, 0, -96}));
  EXPECT_EQ(buildings[0].name, "0x01000002");
}

TEST_F(Command, ALandblockNotBakedGetsItsGroundAndBuildingsAndOneWithoutTerrainIsSkipped) {
  // 0xA9B4 baked alone; 0xA9B5 has terrain, 0xA9B6 has none.
  fs::remove_all(baked(kAceCompat));
  // The fixture baked both landblocks, so its directory is deleted first. A placement file left
  // over for 0xA9B5 would make that landblock count as baked.
  must_run({STRAVIK_BIN, "--dat-dir", dats().string(), "--landblocks", "0xA9B4", "--out", baked(kAceCompat).string()},
           scratch());
  const Outcome o = export_glb(args(kAceCompat, "0xA9B4..0xA9B6"), scratch());
  ASSERT_EQ(o.status, 0) << o;
  EXPECT_NE(o.err.find("LB 0xA9B5: no placement file in --baked"), std::string::npos) << o;
  EXPECT_NE(o.err.find("LB 0xA9B6: CellLandblock 0xA9B6FFFF not in cell.dat"), std::string::npos) << o;
  // 0xA9B5 is counted twice, among the 2 landblocks written and as the 1 not baked; 0xA9B6 is the
  // one skipped.
  EXPECT_NE(o.err.find("stravik-gltf done: 2 landblocks, 1 skipped, 1 not baked"), std::string::npos) << o;
  const Glb glb(out());
  ASSERT_TRUE(glb.ok());
  ASSERT_EQ(glb.scene_roots().size(), 2u);
  const Node unbaked = landblock(glb, "0xA9B5");
  // A landblock's own mesh is its ground, and an index below zero means that it has none.
  EXPECT_GE(unbaked.mesh, 0);
  for (const int c : unbaked.children) EXPECT_NE(glb.node(c).kind, "scenery");
  EXPECT_EQ(glb.asset_extra("origin"), "0xA9B4");
}

TEST(SameInputs, GiveTheSameBytes) {
  const GltfWorld& w = GltfWorld::get();
  for (const char* mode : {kAceCompat, kStrict}) {
    const fs::path again = w.scratch() / (std::string("again-") + mode + ".glb");
    // No --instancing is given, so matching the `ext` file also depends on that form being the
    // default.
    const Outcome o = export_glb({"--dat-dir", w.dats().string(), "--baked", w.baked(mode).string(), "--landblocks",
                                  std::string(kThreeByThree), "--out", again.string()},
                                 w.scratch());
    ASSERT_EQ(o.status, 0) << o;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary files.
    EXPECT_TRUE(marrowvale::test::read_file(again) == marrowvale::test::read_file(w.glb(mode, "ext"))) << mode;
  }
}

TEST(Strict, SubdivideCutsEachCellIntoThatManySquaresPerSide) {
  const GltfWorld& w = GltfWorld::get();
  for (const int n : {1, 3}) {
    const fs::path glb_path = w.scratch() / ("subdivided-" + std::to_string(n) + ".glb");
    const Outcome o = export_glb({"--dat-dir", w.dats().string(), "--baked", w.baked(kStrict).string(), "--landblocks",
                                  "0x2222", "--out", glb_path.string(), "--subdivide", std::to_string(n)},
                                 w.scratch());
    ASSERT_EQ(o.status, 0) << o;
    const Glb glb(glb_path);
    ASSERT_TRUE(glb.ok());
    const Node lb = landblock(glb, "0x2222");
    // Distinct eastward positions, one for each north-south grid line. Vertices on the same line
    // must have exactly the same float to count once.
    std::set<float> xs;
    std::size_t triangles = 0;
    for (const Primitive& p : glb.primitives(lb.mesh)) {
      const auto pos = glb.floats(p.position, 3);
      for (std::size_t v = 0; v < pos.size(); v += 3) xs.insert(pos[v]);
      triangles += glb.indices(p.indices).size() / 3;
    }
    // Eight cells a side, each cut into n squares, give 8n + 1 lines and 2 · (8n)² triangles: 9
    // and 128 for n = 1, 25 and 1152 for n = 3.
    EXPECT_EQ(xs.size(), static_cast<std::size_t>(8 * n + 1)) << n;
    EXPECT_EQ(triangles, static_cast<std::size_t>(128 * n * n)) << n;
  }
}

}  // namespace
}  // namespace marrowvale::gltf::test
