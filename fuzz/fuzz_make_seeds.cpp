// Writes the starting corpus of every fuzz target: well-formed inputs built with the project's
// own encoders and archive writer, so the fuzzers begin inside every branch of every format.
//
//   fuzz_make_seeds <dir>    writes <dir>/<target>/<seed> for each target

#include <array>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "marrowvale/baked/format.hpp"
#include "marrowvale/datwriter/archive_writer.hpp"
#include "marrowvale/datwriter/encode.hpp"

using namespace marrowvale;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Set once by main, before the first seed call; each target's directory is joined onto it.
fs::path g_root;
// Starts true and is only ever cleared, by a failed write or a failed archive build. The run
// carries on after a failure, so the other seeds still get written, and main turns the flag into
// exit status 1.
bool g_ok = true;

void seed(std::string_view target, std::string_view name, std::span<const std::uint8_t> bytes) {
  const fs::path dir = g_root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state and makes the write do nothing, so this one
  // test covers both steps.
  if (!out) {
    std::fprintf(stderr, "fuzz_make_seeds: cannot write %s\n", (dir / name).c_str());
    g_ok = false;
  }
}

// The length comes from the view, so zero bytes inside the text are written too. A bare literal
// ends at its first zero byte, so a caller whose seed starts with one must pass a length or a
// std::string.
void seed(std::string_view target, std::string_view name, std::string_view text) {
  seed(target, name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes with_prefix(std::uint8_t first, const Bytes& rest) {
  Bytes out{first};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The rotation is not normalised: with qz 0.1 its squares sum to 0.81 + 0.01 = 0.82. Seeds built
// from it therefore hold poses that are not unit quaternions.
Frame frame(float x, float y, float qz) { return Frame{{x, y, 1.5f}, {0.9f, 0.0f, 0.0f, qz}}; }

CellLandblock terrain() {
  CellLandblock v;
  v.id = 0xA9B4FFFF;
  v.has_objects = 1;
  for (unsigned i = 0; i < 81; ++i) {
    // The product outgrows 16 bits from i = 32 on (32 * 0x0841 = 67616, kept as 2080), and the
    // cast wraps it. The heights below end at 80 * 3 = 240 and still fit a byte.
    v.terrain[i] = static_cast<std::uint16_t>(i * 0x0841u);
    v.height[i] = static_cast<std::uint8_t>(i * 3);
  }
  return v;
}

LandblockInfo landblock_info() {
  LandblockInfo v;
  v.id = 0xA9B4FFFE;
  v.num_cells = 3;
  v.objects = {{0x01000010, frame(10, 20, 0.1f)}, {0x02000020, frame(30, 40, 0.2f)}};
  BuildInfo b;
  b.model_id = 0x01000100;
  b.frame = frame(96, 96, 0.7f);
  b.num_leaves = 2;
  // The portals end in lists of one, two and no entries, and the second building has no portals,
  // so differing list lengths are all in one record.
  b.portals = {PortalInternal{1, 0x100, 2, {7}}, PortalInternal{0, 0x101, 3, {1, 2}}, PortalInternal{}};
  v.buildings = {b, BuildInfo{0x02000200, frame(50, 150, 0.0f), 0, {}}};
  v.restriction_tables = RestrictionTable{{{5, 1}, {6, 2}}};
  v.pack_mask = 1;
  return v;
}

// The full form fills sky, sound, scene and misc and has a name; the bare form leaves those four
// at their defaults and the name empty. The two together start the fuzzer on both sides of each
// choice.
Region region(bool full) {
  Region v;
  v.id = 0x13000000;
  v.header_a = 1;
  v.header_b = 2;
  v.name = full ? "Dereth" : "";
  for (unsigned i = 0; i < 256; ++i) v.land_height_table[i] = static_cast<float>(i) * 2.0f;
  v.game_time.label = "PY";
  v.game_time.times_of_day = {TimeOfDay{1, true, "Dawn"}, TimeOfDay{2, false, "Noon"}};
  v.game_time.name_list = {"Morningthaw", "Solclaim"};
  v.game_time.seasons = {Season{0, "Spring"}};
  if (full) {
    SkyTimeOfDay time;
    time.time_entries = {SkyTimeEntry{}, SkyTimeEntry{}};
    v.sky = SkyDesc{{}, {}, {DayGroup{1, "Clear", {SkyEntry{}}, {time}}}};
    v.sound = SoundDesc{{AmbientSTBDesc{3, {AmbientEntry{}, AmbientEntry{}}}}};
    v.scene = SceneDesc{{SceneType{0, {0x12000001, 0x12000002}}, SceneType{1, {0x12000003}}}};
    v.misc = RegionMisc{};
  }
  // The numbers 0 and 1 in the lists stay within the two scene types of the full region; the bare
  // one keeps them without any scene types. The second name ends in a two-byte UTF-8 character,
  // which puts non-ASCII text in the corpus.
  v.terrain.terrain_types = {TerrainType{"Grass", 0, {0, 1}}, TerrainType{"Waste \xC3\xA9", 1, {1}}};
  v.terrain.surface_pairs_a = {SurfacePair{1, 2}};
  v.terrain.surface_pairs_c = {SurfacePair{3, 4}};
  v.terrain.surface_entries = {SurfaceEntry{}};
  return v;
}

Scene scene() {
  Scene v;
  v.id = 0x12000001;
  ObjectDesc tree;
  tree.obj_id = 0x02000C3A;
  tree.frame = frame(12, 12, 0);
  tree.frequency = 0.25f;
  tree.displace_x = 6;
  tree.displace_y = 6;
  tree.min_scale = 0.8f;
  tree.max_scale = 1.2f;
  tree.max_rotation = 360;
  tree.max_slope = 1;
  // Copied after the tree is complete, so the rock differs only in its model id and its non-zero
  // external id.
  ObjectDesc rock = tree;
  rock.obj_id = 0x01000A00;
  rock.external_id = 5;
  v.objects = {tree, rock};
  return v;
}

SetupModel setup_model() {
  SetupModel v;
  v.id = 0x02000C3A;
  v.flags = 0x3;
  // These lists run in parallel: two parts, two words, two vectors, and two frames in each
  // placement below.
  v.parts = {0x01000A00, 0x01000A01};
  v.part_words = {1, 2};
  v.part_vectors = {Vector3{1, 2, 3}, Vector3{4, 5, 6}};
  v.locations_a = {{1, LocationType{0, frame(1, 2, 0)}}};
  v.locations_b = {{2, LocationType{1, frame(3, 4, 0)}}};
  PlacementType p;
  p.frames = {frame(0, 0, 0), frame(0, 10, 0)};
  // The payloads are 4, 8, 28, 40 and 0 bytes long. The first two hooks share the number 5 but
  // differ in length, so that number alone does not fix the size.
  p.hooks = {AnimationHook{5, 0, {1, 0x01, 0x00, 0}}, AnimationHook{5, 1, {1, 0x01, 0x80, 2, 0, 0, 0, 0}},
             AnimationHook{3, 2, Bytes(28, 7)}, AnimationHook{26, 3, Bytes(40, 9)}, AnimationHook{0, 4, {}}};
  v.placements = {{0, p}, {0x65, PlacementType{{frame(1, 1, 0), frame(2, 2, 0)}, {}}}};
  v.cyl_spheres = {CylSphere{{0, 0, 0}, 1, 2}};
  v.spheres = {Sphere{{1, 1, 1}, 3}};
  v.scalars = {1, 2, 3, 4};
  v.sphere_a = Sphere{{0, 0, 1}, 2};
  v.lights = {{7, LightInfo{frame(0, 0, 1), 0xFFEEDDCC, 1, 2, 3}}};
  v.trailing_ids = {0x01000001, std::nullopt, 0x02000002, std::nullopt, 0x03000003};
  return v;
}

BspNode leaf(std::uint32_t id) { return BspNode{BspLeaf{id, 1, Sphere{{0, 0, 0}, 1}, {1, 2, 3}}}; }

// Nothing here compares the tag with the children, so the caller must keep them in step: tree()
// gives BPIn a positive child alone and BPIN both. The children are moved into boxes that the new
// node owns.
BspNode internal(std::array<char, 4> tag, BspNode pos, std::optional<BspNode> neg) {
  InternalNode n;
  n.node_type = tag;
  n.plane = Plane{{0, 0, 1}, -2};
  n.pos_child = Box<BspNode>(std::move(pos));
  if (neg) n.neg_child = Box<BspNode>(std::move(*neg));
  n.sphere = Sphere{{0, 0, 0}, 4};
  n.poly_ids = {4, 5};
  return BspNode{std::move(n)};
}

// Built from the bottom up, because each parent takes its children by move. The root holds leaf 2
// on its negative side and a one-child node on its positive side; below that sits a portal with
// leaves 3 and 4.
BspNode tree() {
  BspPortal portal;
  portal.plane = Plane{{1, 0, 0}, 3};
  portal.pos_child = Box<BspNode>(leaf(3));
  portal.neg_child = Box<BspNode>(leaf(4));
  portal.sphere = Sphere{{0, 0, 0}, 2};
  portal.poly_ids = {6};
  portal.portals = {PortalPoly{0, 6}, PortalPoly{1, 7}};
  BspNode inner = internal({'B', 'P', 'I', 'n'}, BspNode{std::move(portal)}, std::nullopt);
  return internal({'B', 'P', 'I', 'N'}, std::move(inner), leaf(2));
}

// The index lists must agree with the flags: bit 0x04 drops the first list, and the second needs
// bit 0x08 clear and side mode 2. So (0, 2) has both lists, while (0x04, 1) and (0x0C, 2) have
// neither.
Polygon polygon(std::uint8_t flags, std::int32_t side_mode) {
  Polygon p;
  p.poly_flags = flags;
  p.side_mode = side_mode;
  p.index_a = 1;
  p.vertex_ids = {0, 1, 2};
  if ((flags & 0x04) == 0) p.uv_indices_a = {0, 1, 0};
  if ((flags & 0x08) == 0 && side_mode == 2) p.uv_indices_b = {1, 0, 1};
  return p;
}

// The same flags are stored in the record and choose its sections, so the two cannot disagree: bit
// 1 adds the physics part, bit 2 the drawing part, bit 8 the trailing id. 0xB is 8 + 2 + 1 and
// gives all three.
GfxObj gfx_obj(std::uint32_t flags) {
  GfxObj v;
  v.id = 0x01000A00;
  v.flags = flags;
  v.leading_ids = {0x08000001, 0x08000002};
  v.vertex_array.vertex_type = 1;
  // Set by hand, so it has to follow the number of vertices listed below. Their keys 0, 1 and 2
  // are the ids that polygon() names, and they carry one, no and two texture pairs.
  v.vertex_array.vertex_count = 3;
  v.vertex_array.vertices = {{0, SWVertex{{-2, -2, 0}, {0, 0, 1}, {Vec2Duv{0, 0}}}},
                             {1, SWVertex{{2, -2, 0}, {0, 0, 1}, {}}},
                             {2, SWVertex{{0, 3, 4}, {0, 0, 1}, {Vec2Duv{1, 0}, Vec2Duv{0, 1}}}}};
  if (flags & 1) {
    v.physics_polygons = {{0, polygon(0, 2)}, {1, polygon(0x04, 1)}};
    v.physics_bsp = tree();
  }
  v.middle_vector = Vector3{0, 0, 2};
  if (flags & 2) {
    v.drawing_polygons = {{0, polygon(0x0C, 2)}};
    v.drawing_bsp = tree();
  }
  if (flags & 8) v.trailing_id = 0;
  return v;
}

// Copies the bits in host byte order, which is how the format and mesh targets copy them back.
Bytes f32(float value) {
  Bytes out(4);
  std::memcpy(out.data(), &value, 4);
  return out;
}

void archive_seeds() {
  // Each id repeats the one its builder puts in the payload, so change both together. The records
  // also refer to each other: the region names scene 0x12000001, the scene names the setup and the
  // graphics object, and the setup's second part is the record stored with no bytes.
  std::vector<ArchiveRecord> small = {
      {0x13000000, encode(region(true)), {}},
      {0xA9B4FFFF, encode(terrain()), {.compress = true}},
      {0xA9B4FFFE, encode(landblock_info()), {}},
      {0x12000001, encode(scene()), {.compress = true}},
      {0x02000C3A, encode(setup_model()), {}},
      {0x01000A00, encode(gfx_obj(0xB)), {.compress = true}},
      {0x01000A01, {}, {}},
  };
  if (auto bytes = build_archive_bytes(small, {.block_size = 256}))
    seed("fuzz_archive", "small", *bytes);
  else
    g_ok = false;

  // More than one node's worth of entries, so the directory has children, with tiny blocks so
  // every stream is a chain.
  std::vector<ArchiveRecord> many;
  for (std::uint32_t i = 0; i < 130; ++i) {
    // Ids rise in steps of 0x10000, so they are distinct and in order. Sizes cycle through 1 to 7
    // bytes and every third record is compressed: i = 9 gives three bytes of value 9, compressed.
    many.push_back({0x0100FFFF + (i << 16), Bytes(i % 7 + 1, static_cast<std::uint8_t>(i)), {.compress = i % 3 == 0}});
  }
  if (auto bytes = build_archive_bytes(many, {.block_size = 64}))
    seed("fuzz_archive", "two-levels", *bytes);
  else
    g_ok = false;

  if (auto bytes = build_archive_bytes({}, {}))
    seed("fuzz_archive", "empty", *bytes);
  else
    g_ok = false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds <dir>\n");
    return 2;
  }
  g_root = argv[1];

  archive_seeds();

  // The target hands every input to both landblock readers, so one directory serves both record
  // types.
  seed("fuzz_landblock", "terrain", encode(terrain()));
  seed("fuzz_landblock", "info", encode(landblock_info()));
  seed("fuzz_landblock", "info-empty", encode(LandblockInfo{}));

  seed("fuzz_region", "full", encode(region(true)));
  seed("fuzz_region", "bare", encode(region(false)));

  seed("fuzz_scene", "two", encode(scene()));
  seed("fuzz_setup_model", "parts", encode(setup_model()));
  seed("fuzz_setup_model", "empty", encode(SetupModel{}));
  seed("fuzz_gfx_obj", "both-trees", encode(gfx_obj(0xB)));
  seed("fuzz_gfx_obj", "physics", encode(gfx_obj(0x1)));
  seed("fuzz_gfx_obj", "mesh-only", encode(gfx_obj(0x0)));
  // A unit scale and an identity pose, then a mirroring scale and a quarter turn, before the object.
  for (const auto& [name, pose] : {std::pair{"identity", std::array<float, 8>{1, 1, 1, 0, 1, 0, 0, 0}},
                                   std::pair{"mirrored", std::array<float, 8>{-1, 2, 1, 3, 0.7071068f, 0, 0, 0.7071068f}}}) {
    Bytes input;
    // Eight floats of four bytes make exactly the 32-byte prefix the target cuts off: three
    // scales, the resting height, then the four rotation values. Another length would shift the
    // object's payload.
    for (const float f : pose) {
      const Bytes b = f32(f);
      input.insert(input.end(), b.begin(), b.end());
    }
    const Bytes object = encode(gfx_obj(0xB));
    input.insert(input.end(), object.begin(), object.end());
    seed("fuzz_model_mesh", name, input);
  }

  for (std::uint8_t kind = 0; kind < 3; ++kind) {
    // The target takes the first byte modulo 3 as the kind, so the prefix must be the kind the
    // tree was encoded for.
    seed("fuzz_bsp", "kind" + std::to_string(kind), with_prefix(kind, encode(tree(), static_cast<BspTreeKind>(kind))));
  }

  const std::string_view text = "ababababab the quick brown fox jumps over the lazy dog, the lazy dog sleeps";
  const Bytes raw(text.begin(), text.end());
  seed("fuzz_decompress", "packed", compress_lrs(raw));
  // Read as stored data, the leading "abab" becomes the announced size, about 1.65 billion on a
  // little-endian machine. Decoding thus ends with the stream, long before the size is reached.
  seed("fuzz_decompress", "raw", raw);
  seed("fuzz_lrs_round_trip", "text", raw);
  seed("fuzz_lrs_round_trip", "region", encode(region(true)));

  // The explicit length of 9 is needed: without it the view would stop at the leading zero byte
  // and be empty.
  seed("fuzz_selection", "number", std::string_view("\x00 0xA9B4 ", 9));
  // The prefix is a literal of its own because a hex escape takes in every hex digit after it;
  // joined up, the 0 of 0xA9B4 would become part of the escape.
  seed("fuzz_selection", "single",
       "\x01"
       "0xA9B4");
  seed("fuzz_selection", "range",
       "\x01"
       "0xA3AE .. 0xA4AF");
  // Mixes both line endings, a blank line, leading spaces, and ids with 0x, with 0X and with no
  // prefix.
  seed("fuzz_selection", "list",
       "\x02"
       "# ids\r\n0xA9B4\n\n  A9B5\n#x\n0X00FF\n");

  // The placement target reads its input through a data provider: give it a plain pattern and a
  // pseudo-random one to start from.
  Bytes pattern(4096);
  // A fixed start makes every run write the same bytes. The product wraps at 32 bits and the top
  // byte is kept, since the low bits of such a generator repeat quickly; the first byte is 211.
  std::uint32_t x = 12345;
  for (std::size_t k = 0; k < pattern.size(); ++k)
    pattern[k] = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  seed("fuzz_placement", "random", pattern);
  seed("fuzz_placement", "ones", Bytes(4096, 0x41));
  seed("fuzz_footprint", "random", pattern);
  seed("fuzz_footprint", "ones", Bytes(4096, 0x41));

  // The zero first byte has its low bit clear, which picks the placement reader. The z text is
  // what a tiny negative height such as -1e-7 formats to.
  seed("fuzz_baked_dir", "line",
       std::string(1, '\0') +
           "{\"obj_id\":\"0x02000C3A\",\"x\":104.250000,\"y\":33.125000,\"z\":-0.000000,\"qw\":0.923880,"
           "\"qx\":0.000000,\"qy\":0.000000,\"qz\":0.382683,\"scale\":1.250000,\"source_cell_x\":4,"
           "\"source_cell_y\":1,\"source_obj_idx\":0}");
  const std::string hash(64, 'a');
  seed("fuzz_baked_dir", "manifest",
       "\x01client_portal.dat\t" + hash + "\nclient_cell_1.dat\t" + hash + "\nclient_local_English.dat\t" + hash +
           "\nbake-tool-version\t" + std::string(kBakeToolVersion) + "\nregion-did\t0x13000000\n"
           "bake-mode\tstrict\nlandblocks\t4 baked, 1 skipped\n");

  // The viewer's routes: the method, a line feed, the target.
  seed("fuzz_view_route", "page", "GET\n/");
  seed("fuzz_view_route", "leaflet", "GET\n/leaflet/images/marker-icon-2x.png");
  // In the usual z/x/y scheme zoom 12 has 2^12 = 4096 tiles a side, so this is the last corner
  // tile.
  seed("fuzz_view_route", "tile", "GET\n/tiles/12/4095/4095.png");
  seed("fuzz_view_route", "landblock", "HEAD\n/api/landblock/0xa9B4");
  seed("fuzz_view_route", "scene", "GET\n/api/scene/0xa9B4.glb");
  seed("fuzz_view_route", "climb", "GET\n/leaflet/%2e%2e/../etc/passwd");
  seed("fuzz_view_route", "post", "POST\n/tiles/0/0/0.png");

  int i = 0;
  // 0.0078125 is exactly 2^-7, halfway between two six-decimal texts, so it tests the tie rule.
  // The values of size 1e-7 round to zero digits, with the sign kept for the negative one, and
  // FLT_MAX needs 39 digits before the point. Names follow position, so a value added in the
  // middle renames the later seeds.
  for (float v : {1.0f, 0.5f, 123.456f, 0.0078125f, 1e-7f, -1e-7f, FLT_MAX, -FLT_MIN, 1e20f, -2.5e-6f}) {
    seed("fuzz_format", "value" + std::to_string(i++), f32(v));
  }
  return g_ok ? 0 : 1;
}
