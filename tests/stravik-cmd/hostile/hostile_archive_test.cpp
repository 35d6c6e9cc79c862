// Damaged and hostile archives, end to end through the built command. Every run must end on its
// own, by exit, within 5 seconds and 512 MiB; and each damage has a definite outcome: an error
// report naming the step, a skipped landblock, or exactly the output of the world the damage
// amounts to (a record that cannot be had is treated as absent).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/run.hpp"
#include "support/hostile_world.hpp"

namespace marrowvale::hostile {
namespace {

RunResult bake(const fs::path& dat, const fs::path& out, const fs::path& scratch,
               std::string_view landblocks = kBothLandblocks) {
  return run_stravik({"--dat-dir", dat.string(), "--landblocks", std::string(landblocks), "--out", out.string()},
                     scratch);
}

// --- Records built to lie or to nest -----------------------------------------------------------

Bytes f32(float v) {
  Bytes out(4);
  std::memcpy(out.data(), &v, 4);
  return out;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// A graphics object's bytes up to and including its two-vertex array, with `flags` stored.
Bytes gfx_head(std::uint32_t id, std::uint32_t flags, float half) {
  Bytes b = le32(id);
  append(b, le32(flags));
  b.push_back(0);      // no leading ids
  append(b, le32(1));  // vertex type 1: vertices follow
  append(b, le32(2));
  for (std::uint16_t v = 0; v < 2; ++v) {
    const float s = v == 0 ? -half : half;
    append(b, {std::uint8_t(v), 0, 0, 0});  // vertex id, no uvs
    for (float c : {s, s, 0.0f, 0.0f, 0.0f, 1.0f}) append(b, f32(c));
  }
  return b;
}

// A building model whose tree nests a million levels deep: internal nodes with only a front child
// (physics tree) or portal nodes (drawing tree), one under the other. 20 MB once decompressed.
Bytes deep_tree_gfx(std::uint32_t id, BspTreeKind kind) {
  const bool physics = kind == BspTreeKind::Physics;
  Bytes prefix = gfx_head(id, physics ? 0x1 : 0x2, 30.0f);
  if (!physics) append(prefix, Bytes(12, 0));  // middle vector comes before the drawing polygons
  prefix.push_back(0);                         // no polygons
  Bytes unit = le32(physics ? bsp_tag('B', 'P', 'I', 'n') : kBspPortalTag);
  for (float c : {0.0f, 0.0f, 1.0f, 0.0f}) append(unit, f32(c));
  return lrs_repeat(prefix, unit, 1'000'000);
}

// A mesh of `count` vertices, all inside the unit square and two of them on its corners, so its
// footprint is exactly that of the small mesh.
Bytes dense_unit_mesh(std::uint32_t id, std::uint16_t count) {
  GfxObj g = square_mesh(id, 1.0f);
  for (std::uint16_t v = 2; v < count; ++v) {
    const float t = static_cast<float>(v) / static_cast<float>(count);
    g.vertex_array.vertices[v] = SWVertex{{t - 0.5f, 0.5f - t, 0.0f}, {0.0f, 0.0f, 1.0f}, {}};
  }
  return encode(g);
}

// A setup model listing the same part `count` times.
Bytes repeated_part_setup(std::uint32_t part, std::uint32_t count) {
  Bytes prefix = le32(kSetup);
  append(prefix, le32(0));
  append(prefix, le32(count));
  Bytes suffix;
  for (int i = 0; i < 5; ++i) append(suffix, le32(0));  // locations a and b, placements, cylinders, spheres
  append(suffix, Bytes(16 + 16 + 16, 0));               // scalars, two spheres
  append(suffix, le32(0));                              // lights
  append(suffix, Bytes(20, 0));                         // trailing ids
  return lrs_repeat(prefix, le32(part), count, suffix);
}

Bytes encoded_setup() {
  SetupModel s;
  s.id = kSetup;
  s.parts = {kSmallGfx};
  return encode(s);
}

Bytes encoded_scene() {
  Scene s;
  s.id = kScene;
  s.objects = {always(kSmallGfx, 6.0f, 6.0f), always(kSetup, 14.0f, 14.0f)};
  return encode(s);
}

// The region with the u32 at `back` bytes before `marker` replaced by a count of millions.
Bytes region_with_count_before(std::string_view marker, std::size_t back) {
  Bytes b = encode(region());
  return put_u32(b, find(b, marker) - back, 0x10000000);
}

Bytes scene_id_marker() { return le32(kScene); }

// --- Cases ------------------------------------------------------------------------------------

struct Case {
  std::string name{};
  std::function<void(World&)> layout = [](World&) {};                  // block sizes and the like, for both runs
  std::function<void(World&)> build = [](World&) {};                   // record-level damage, before writing
  std::function<void(const Written&)> damage = [](const Written&) {};  // byte-level, after writing
  // Expected outcome, one of:
  std::string error{};  // status 1, the report's first line "Error: {error}" ({dat} is the archive dir)
  std::string cause{};  // ...and this text somewhere in the report
  std::function<void(World&)> same_as{};  // status 0 and the output of the standard world changed so
  std::string warning{};                  // ...plus this text on stderr
  bool any_outcome = false;               // only the clean ending is specified
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
  const auto open_error = [](std::string_view archive) { return "open {dat}/" + std::string(archive); };
  const auto without = [](std::uint32_t id, bool cell = false) {
    return [id, cell](World& w) { (cell ? w.cell : w.portal).erase(id); };
  };
  const auto huge_size = [](std::uint32_t id, bool cell = false) {
    return [id, cell](const Written& w) {
      const ArchiveLayout& a = cell ? w.cell : w.portal;
      check(patch_u32(a.path, entry_field(a, id, kEntrySizeAt), 0xF0000000u));
    };
  };
  const auto looping_chain = [](std::uint32_t id, bool cell = false) {
    return [id, cell](const Written& w) {
      const ArchiveLayout& a = cell ? w.cell : w.portal;
      const std::uint32_t first = a.entry(id)->offset;
      check(set_block_link(a.path, a.block_offset(first, 1), first));
    };
  };
  const auto tiny_blocks = [](World& w) { w.with_block_size(64); };
  const auto block_size = [](std::uint32_t size) {
    return [size](const Written& w) {
      for (const ArchiveLayout* a : {&w.portal, &w.cell, &w.local})
        check(patch_u32(a->path, kDatHeaderBlockSizeAt, size));
    };
  };
  const std::string skipped = "LB 0xA9B4: CellLandblock 0xA9B4FFFF not in cell.dat — skipping";

  std::vector<Case> all;
  const auto add = [&](Case c) { all.push_back(std::move(c)); };

  // Header and directory.
  add({.name = "HeaderCutShort",
       .damage = [](const Written& w) { check(truncate_file(w.portal.path, 0x150)); },
       .error = open_error("client_portal.dat"),
       .cause = "While parsing field 'subset' in DatHeader"});
  add({.name = "EmptyFile",
       .damage = [](const Written& w) { check(truncate_file(w.cell.path, 0)); },
       .error = open_error("client_cell_1.dat"),
       .cause = "While parsing field 'magic' in DatHeader"});
  add({.name = "RootBranchPointsAtItself",
       .damage = [](const Written& w) { check(set_branch(w.portal, w.portal.root(), 0, w.portal.root().offset)); },
       .error = open_error("client_portal.dat"),
       .cause = "Corruption detected"});
  add({.name = "ChildBranchPointsBackAtTheRoot",
       .layout = [](World& w) { w.with_deep_portal_directory(); },
       .damage = [](const Written& w) { check(set_branch(w.portal, w.portal.nodes.at(1), 0, w.portal.root().offset)); },
       .error = open_error("client_portal.dat"),
       .cause = "Corruption detected"});
  add({.name = "BranchPastTheEnd",
       .damage = [](const Written& w) { check(set_branch(w.cell, w.cell.root(), 0, 0xFFFFFF00u)); },
       .error = open_error("client_cell_1.dat"),
       .cause = "failed to fill whole buffer"});
  add({.name = "BranchIntoTheHeader",
       .damage = [](const Written& w) { check(set_branch(w.portal, w.portal.root(), 0, 0x144)); },
       .any_outcome = true});
  add({.name = "EntryCountBeyondTheNode",
       .damage =
           [](const Written& w) {
             check(patch_u32(w.cell.path, w.cell.entry_count_offset(w.cell.root()), 0xFFFFFFFFu));
           },
       .error = open_error("client_cell_1.dat"),
       .cause = "While parsing field 'bit_flags' in DatFileEntry"});

  // Block chains and block sizes.
  add({.name = "DirectoryChainLoops",
       .layout = tiny_blocks,
       .damage =
           [](const Written& w) {
             const std::uint32_t root = w.portal.root().offset;
             check(set_block_link(w.portal.path, w.portal.block_offset(root, 1), root));
           },
       .error = open_error("client_portal.dat"),
       .cause = "Corruption detected"});
  add({.name = "TerrainChainLoops",
       .layout = tiny_blocks,
       .damage = looping_chain(kTerrain, true),
       .same_as = without(kTerrain, true),
       .warning = skipped});
  add({.name = "TerrainChainRunsPastTheEnd",
       .layout = tiny_blocks,
       .damage =
           [](const Written& w) {
             check(set_block_link(w.cell.path, w.cell.block_offset(w.cell.entry(kTerrain)->offset, 0), 0xFFFFFFF0u));
           },
       .same_as = without(kTerrain, true),
       .warning = skipped});
  add({.name = "RegionChainLoops",
       .layout = tiny_blocks,
       .damage = looping_chain(kRegion),
       .error = "fetch Region 0x13000000 from portal.dat",
       .cause = "Corruption detected"});
  add({.name = "SceneChainLoops", .layout = tiny_blocks, .damage = looping_chain(kScene), .same_as = without(kScene)});
  add({.name = "BlockSizeFourWithChains",
       .layout = tiny_blocks,
       .damage = block_size(4),
       .error = open_error("client_portal.dat"),
       .cause = "Corruption detected"});
  for (std::uint32_t size : {0u, 4u, 0xFFFFFFFFu}) {
    // Every stream fits its first block, so no link is followed and the size never matters.
    add({.name = "BlockSize" + std::to_string(size) + "WithoutChains",
         .layout = [](World& w) { w.with_block_size(4096); },
         .damage = block_size(size),
         .same_as = [](World&) {}});
  }
  for (std::uint32_t size : {0u, 0xFFFFFFFFu}) {
    add({.name = "BlockSize" + std::to_string(size) + "WithChains",
         .layout = tiny_blocks,
         .damage = block_size(size),
         .any_outcome = true});
  }

  // Sizes of gigabytes.
  add({.name = "TerrainOfGigabytes",
       .damage = huge_size(kTerrain, true),
       .same_as = without(kTerrain, true),
       .warning = skipped});
  add({.name = "RegionOfGigabytes",
       .damage = huge_size(kRegion),
       .error = "fetch Region 0x13000000 from portal.dat",
       .cause = "Corruption detected"});
  add({.name = "SceneOfGigabytes", .damage = huge_size(kScene), .same_as = without(kScene)});
  add({.name = "BuildingModelOfGigabytes", .damage = huge_size(kBuildingGfx), .same_as = without(kBuildingGfx)});
  add({.name = "ObjectRecordOfGigabytes", .damage = huge_size(kInfo, true), .same_as = without(kInfo, true)});
  add({.name = "CompressedRegionClaimsFourGigabytes",
       .build = [](World& w) { w.portal.put(kRegion, encode(region()), {.compress = true}); },
       .damage =
           [](const Written& w) {
             check(patch_u32(w.portal.path, w.portal.stream_offset(w.portal.entry(kRegion)->offset, 0), 0xFFFFFFFFu));
           },
       .same_as = [](World&) {}});
  add({.name = "CompressedTerrainCutShort",
       .build = [](World& w) { w.cell.put(kTerrain, encode(terrain(kTerrain, 0)), {.compress = true}); },
       .damage =
           [](const Written& w) { check(patch_u32(w.cell.path, entry_field(w.cell, kTerrain, kEntrySizeAt), 12)); },
       .error = "parse CellLandblock 0xA9B4FFFF",
       .cause = "failed to fill whole buffer"});

  // Counts that promise millions of elements.
  for (const auto& [name, marker, back] :
       {std::tuple{"TerrainTypes", "Grass", 2 + 4}, std::tuple{"TimesOfDay", "Dawn", 2 + 8 + 4}}) {
    add({.name = std::string("RegionWithMillionsOf") + name,
         .build = [marker, back](World& w) { w.portal.put(kRegion, region_with_count_before(marker, back)); },
         .error = "parse Region 0x13000000",
         .cause = "failed to fill whole buffer"});
  }
  add({.name = "RegionWithMillionsOfSceneIds",
       .build =
           [](World& w) {
             Bytes b = encode(region());
             w.portal.put(kRegion, put_u32(b, find(b, scene_id_marker()) - 4, 0x10000000));
           },
       .error = "parse Region 0x13000000",
       .cause = "failed to fill whole buffer"});
  add({.name = "SceneWithMillionsOfTemplates",
       .build = [](World& w) { w.portal.put(kScene, put_u32(encoded_scene(), 4, 0x0FFFFFFF)); },
       .same_as = without(kScene)});
  add({.name = "SetupWithMillionsOfParts",
       .build = [](World& w) { w.portal.put(kSetup, put_u32(encoded_setup(), 8, 0x10000000)); },
       .same_as = without(kSetup)});
  add({.name = "SetupWithMillionsOfPlacements",
       .build = [](World& w) { w.portal.put(kSetup, put_u32(encoded_setup(), 24, 0x7FFFFFFF)); },
       .same_as = without(kSetup)});
  add({.name = "GfxWithMillionsOfVertices",
       .build =
           [](World& w) { w.portal.put(kSmallGfx, put_u32(encode(square_mesh(kSmallGfx, 1.0f)), 13, 0x10000000)); },
       .same_as = without(kSmallGfx)});
  add({.name = "GfxWithMillionsOfLeadingIds",
       .build =
           [](World& w) {
             Bytes b = encode(square_mesh(kSmallGfx, 1.0f));
             b[8] = 0xFF;  // four-byte form: 0x3FFFFFFF
             b.insert(b.begin() + 9, {0xFF, 0xFF, 0xFF});
             w.portal.put(kSmallGfx, b);
           },
       .same_as = without(kSmallGfx)});
  add({.name = "GfxWithMillionsOfPolygons",
       .build =
           [](World& w) {
             Bytes b = gfx_head(kBuildingGfx, 0x1, 30.0f);
             append(b, {0xFF, 0xFF, 0xFF, 0xFF});  // compressed count 0x3FFFFFFF
             append(b, Bytes(64, 0));
             w.portal.put(kBuildingGfx, b);
           },
       .same_as = without(kBuildingGfx)});
  add({.name = "ObjectRecordWithMillionsOfObjects",
       .build = [](World& w) { w.cell.put(kInfo, put_u32(encode(one_building(kBuildingGfx)), 8, 0x10000000)); },
       .same_as = without(kInfo, true),
       .warning = "LB 0xA9B4: LandblockInfo 0xA9B4FFFE parse failed: "});
  add({.name = "ObjectRecordWithMillionsOfPortals",
       .build =
           [](World& w) {
             Bytes b = encode(one_building(kBuildingGfx));
             w.cell.put(kInfo, put_u32(b, b.size() - 4, 0xFFFFFFFF));  // the building's portal count ends the record
           },
       .same_as = without(kInfo, true),
       .warning = "LB 0xA9B4: LandblockInfo 0xA9B4FFFE parse failed: "});

  // Nesting.
  for (BspTreeKind kind : {BspTreeKind::Physics, BspTreeKind::Drawing}) {
    add({.name = std::string("BuildingModelWithAMillionLevel") +
                 (kind == BspTreeKind::Physics ? "Physics" : "Drawing") + "Tree",
         .build = [kind](World& w) { w.portal.put_compressed_stream(kBuildingGfx, deep_tree_gfx(kBuildingGfx, kind)); },
         .same_as = without(kBuildingGfx)});
  }
  return all;
}

// Setup models repeating one part: every repeat adds the same points, so the footprint is that of
// the part listed once; the mesh cache reads the part once instead of once per repeat.
std::vector<Case> repeated_part_cases() {
  constexpr std::uint32_t kDenseGfx = 0x01000003;
  return {
      {.name = "AMillionRepeatsOfASmallPart",
       .build = [](World& w) { w.portal.put_compressed_stream(kSetup, repeated_part_setup(kSmallGfx, 1'000'000)); },
       .same_as = [](World&) {}},
      {.name = "FiveThousandRepeatsOfATwentyThousandVertexPart",
       .build =
           [](World& w) {
             w.portal.put(kDenseGfx, dense_unit_mesh(kDenseGfx, 20'000), {.compress = true});
             w.portal.put_compressed_stream(kSetup, repeated_part_setup(kDenseGfx, 5'000));
           },
       .same_as = [](World&) {}},
  };
}

// An object record may list 65,535 buildings. With a model that spans the landblock, each of them
// covers every cell of the grid the engine tests candidates against; the run must still bake
// within its limits, and 65,535 copies of a building block exactly what one does. With a model
// over a corner, part of the landblock stays free and keeps its scenery.
std::vector<Case> many_building_cases() {
  constexpr std::uint32_t kWideGfx = 0x01000004;
  const auto buildings = [](float half, float x, float y, std::size_t count) {
    return [=](World& w) {
      w.portal.put(kWideGfx, encode(square_mesh(kWideGfx, half)));
      LandblockInfo info;
      info.id = kInfo;
      info.buildings.assign(count, BuildInfo{kWideGfx, at(x, y), 0, {}});
      w.cell.put(kInfo, encode(info));
    };
  };
  return {
      {.name = "ObjectRecordOf65535BuildingsSpanningTheLandblock",
       .build = buildings(100.0f, 96.0f, 96.0f, 65'535),
       .same_as = buildings(100.0f, 96.0f, 96.0f, 1)},
      {.name = "ObjectRecordOf65535BuildingsOverACorner",
       .build = buildings(50.0f, 20.0f, 30.0f, 65'535),
       .same_as = buildings(50.0f, 20.0f, 30.0f, 1)},
  };
}

// The record's one-byte blocks (five-byte blocks) put back in an order that hops between the two
// halves of its extent, more than a megabyte apart, at every block; the bytes it yields stay the same.
void scatter_chain(const ArchiveLayout& a, std::uint32_t id) {
  ASSERT_EQ(a.header.block_size, 5u);
  const DatFileEntry& e = *a.entry(id);
  const std::string file = slurp(a.path);
  const std::uint64_t n = e.size;
  const std::uint64_t half = (n + 1) / 2;
  const auto slot = [half](std::uint64_t i) { return 5 * (i % 2 == 0 ? i / 2 : half + i / 2); };
  Bytes extent(5 * n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint32_t next = i + 1 < n ? static_cast<std::uint32_t>(e.offset + slot(i + 1)) : 0;
    std::memcpy(extent.data() + slot(i), &next, 4);
    extent[slot(i) + 4] = static_cast<std::uint8_t>(file[e.offset + 5 * i + 4]);
  }
  check(patch_bytes(a.path, e.offset, extent));
}

// The region followed by `padding` bytes, which are never read: the reader stops after its last part.
Bytes padded_region(std::size_t padding) {
  Bytes padded = encode(region());
  padded.resize(padded.size() + padding);
  return padded;
}

// Inputs of a few megabytes that could cost far more than their size. Five-byte blocks: one byte
// of payload per block, so every byte is a link to follow and a block to check for loops, and,
// when the blocks are scattered, a read of its own.
std::vector<Case> costly_cases() {
  return {
      {.name = "RegionOfTwoMegabytesInFiveByteBlocks",
       .layout = [](World& w) { w.portal.block_size = 5; },
       .build = [](World& w) { w.portal.put(kRegion, padded_region(2'000'000)); },
       .same_as = [](World& w) { w.portal.block_size = 1024; }},
      {.name = "RegionOfHalfAMegabyteScatteredInFiveByteBlocks",
       .layout = [](World& w) { w.portal.block_size = 5; },
       .build = [](World& w) { w.portal.put(kRegion, padded_region(450'000)); },
       .damage = [](const Written& w) { scatter_chain(w.portal, kRegion); },
       .same_as = [](World& w) { w.portal.block_size = 1024; }},
  };
}

void check_case(const Case& c, const ScratchDir& scratch) {
  World world = World::standard();
  c.layout(world);
  c.build(world);
  const Written written = world.write(scratch / "dat");
  c.damage(written);

  const RunResult run = bake(written.dir, scratch / "out", scratch.path());
  ASSERT_TRUE(ended_cleanly(run));
  if (c.any_outcome) return;

  if (!c.error.empty()) {
    std::string first = "Error: " + c.error;
    if (const auto at = first.find("{dat}"); at != std::string::npos) first.replace(at, 5, written.dir.string());
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), first) << run;
    EXPECT_NE(run.err.find(c.cause), std::string::npos) << "no `" << c.cause << "` in the report\n" << run;
    EXPECT_FALSE(fs::exists(scratch / "out" / "bake-source.sha256"));
    return;
  }

  World reference = World::standard();
  c.layout(reference);
  c.same_as(reference);
  const Written ref_written = reference.write(scratch / "ref-dat");
  const RunResult expected = bake(ref_written.dir, scratch / "ref-out", scratch.path());
  ASSERT_EQ(expected.status, 0) << expected;

  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(placement_files(scratch / "out"), placement_files(scratch / "ref-out"));
  EXPECT_EQ(summary_line(run), summary_line(expected));
  EXPECT_TRUE(fs::exists(scratch / "out" / "bake-source.sha256"));
  if (!c.warning.empty()) {
    EXPECT_NE(run.err.find(c.warning), std::string::npos) << "no warning `" << c.warning << "`\n" << run;
  }
}

class HostileArchive : public ::testing::TestWithParam<Case> {
 protected:
  ScratchDir scratch;
};

TEST_P(HostileArchive, EndsWithItsOwnOutcome) { check_case(GetParam(), scratch); }

INSTANTIATE_TEST_SUITE_P(Damage, HostileArchive, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(RepeatedParts, HostileArchive, ::testing::ValuesIn(repeated_part_cases()),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(ManyBuildings, HostileArchive, ::testing::ValuesIn(many_building_cases()),
                         [](const auto& info) { return info.param.name; });

class HostileCostlyInput : public HostileArchive {};

TEST_P(HostileCostlyInput, EndsWithItsOwnOutcome) { check_case(GetParam(), scratch); }

INSTANTIATE_TEST_SUITE_P(Damage, HostileCostlyInput, ::testing::ValuesIn(costly_cases()),
                         [](const auto& info) { return info.param.name; });

// The comparisons above mean something only if the world places scenery and its building blocks
// some of it.
TEST(HostileWorld, PlacesSceneryThatTheBuildingBlocksInPart) {
  ScratchDir scratch;
  const Written with = World::standard().write(scratch / "with");
  World open_field = World::standard();
  open_field.cell.erase(kInfo);
  const Written without = open_field.write(scratch / "without");

  const RunResult a = bake(with.dir, scratch / "out-with", scratch.path());
  const RunResult b = bake(without.dir, scratch / "out-without", scratch.path());
  ASSERT_EQ(a.status, 0) << a;
  ASSERT_EQ(b.status, 0) << b;
  const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  const auto placed = placement_files(scratch / "out-with");
  const auto unblocked = placement_files(scratch / "out-without");
  EXPECT_GT(lines(placed.at("0xA9B4.scenery.jsonl")), 50);
  EXPECT_LT(lines(placed.at("0xA9B4.scenery.jsonl")), lines(unblocked.at("0xA9B4.scenery.jsonl")));
  EXPECT_EQ(placed.at("0xA9B5.scenery.jsonl"), "");
  EXPECT_NE(placed.at("0xA9B4.scenery.jsonl").find("\"obj_id\":\"0x02000001\""), std::string::npos);
}

}  // namespace
}  // namespace marrowvale::hostile
