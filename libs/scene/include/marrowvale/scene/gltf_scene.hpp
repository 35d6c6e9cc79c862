#pragma once

// A bake in 3D: landblocks of a baked directory with their ground, scenery, static objects and
// buildings as one glTF 2.0 binary file (.glb), the bytes a command writes or a server sends.
//
// Frame: the game's (x east, y north, z up) becomes glTF's (x, z, −y): +Y up, right-handed,
// metres. It is a proper rotation, so triangles keep their winding; a rotation (w, x, y, z)
// becomes glTF's [x, z, −y, w], made unit length (a zero one is the identity).
//
// What the file holds:
// - one scene; one root node per landblock named "0xXXYY", in selection order, translated by its
//   offset from the selection's south-west corner (the landblock with the smallest x and the
//   smallest y of the selection, which `asset.extras.origin` names), and holding the landblock's
//   ground (World's terrain_mesh) as its mesh: vertex normals, and COLOR_0 as the map pictures
//   paint ground, the drawing library's height ramp over the world's lowest to highest height and
//   its road colour on road cells (so vertices are not shared between cells);
// - below it, one node per scenery model the landblock's placements use, named "0x%08X" in
//   ascending id, whose instances are those placements in the order of their lines: with
//   Instancing::Extension as EXT_mesh_gpu_instancing TRANSLATION, ROTATION and SCALE (required by
//   the file), with Instancing::Nodes as one child node per placement;
// - then one node per static object and per building, named by its model id, placed by its frame;
// - one mesh per model id, shared by every node that shows it, in the model's own frame converted
//   (World's model_mesh); one primitive per material;
// - one material per surface id and sidedness the triangles use, its colour the drawing
//   library's colour of the id (textures are not decoded), `doubleSided` for two-sided triangles;
//   one for the ground (white, lit through its vertex colours); one for markers.
// A model that is not in the portal archive, does not decode or has no triangles is drawn as a
// small marker (an octahedron a metre high standing on the model's origin).
// `extras.kind` of a node says what it is: "landblock", "scenery", "object" or "building".
// `asset.generator` is "stravik-gltf {version}"; `asset.extras` holds `mode`, `region`
// ("0x13000000"), `manifest_sha256` (of the manifest file's bytes) and `origin` ("0xXXYY").
// The same inputs give the same bytes.
//
// Threads: export_gltf_scene only reads `world` and may run on several threads at once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marrowvale/common/error.hpp"
#include "marrowvale/world/world.hpp"

namespace marrowvale {

// How a landblock's placements of one model are written.
enum class Instancing : std::uint8_t {
  Extension,  // EXT_mesh_gpu_instancing: one node, its instances in accessors
  Nodes,      // one plain node per placement, for tools without the extension
};
// "ext", "nodes".
std::string_view to_string(Instancing instancing);
std::optional<Instancing> parse_instancing(std::string_view text);

struct SceneOptions {
  Instancing instancing = Instancing::Extension;
  // Squares per cell side of strict ground (1 to kMaxTerrainSubdivision); ace-compat ground has
  // the rule's two triangles per cell whatever this is.
  unsigned subdivision = kDefaultTerrainSubdivision;
  // How warnings name the baked directory; a command passes the flag its user typed.
  std::string baked_name = "baked directory";
};

// What the file holds, for a command's summary.
struct SceneCounts {
  std::uint64_t landblocks = 0;      // landblock nodes written
  std::uint64_t not_baked = 0;       // of them, without a placement file: ground, objects, buildings
  std::uint64_t skipped = 0;         // selected landblocks without a terrain record: not written
  std::uint64_t placements = 0;
  std::uint64_t objects = 0;         // static objects
  std::uint64_t buildings = 0;
  std::uint64_t models = 0;          // distinct model ids shown
  std::uint64_t missing_models = 0;  // not in the portal archive, or of no model class: markers
  std::uint64_t damaged_models = 0;  // records that do not decode: markers
  std::uint64_t partial_models = 0;  // setups with parts left out
};

struct GltfScene {
  std::string glb;
  // One line each, in the order met: a landblock not baked or without terrain, a model missing,
  // damaged or with parts left out (once per model), an object record that does not decode.
  // These are facts of the archives and the bake, not failures.
  std::vector<std::string> warnings;
  SceneCounts counts;
};

// The .glb of the landblocks `selection` (duplicates are taken once, at their first place) of
// the bake in `baked`, over `world`, the world that bake was made from (open_baked_world). The
// placement files are read with the baked-directory library's checks. Errors: invalid-argument
// for an empty selection; refused when the manifest's region or mode is not the world's; the
// manifest's or a placement file's (damaged, with "read {path}" and the line at fault), a terrain
// record's that does not decode, or io from the archives.
Result<GltfScene> export_gltf_scene(const World& world, const std::filesystem::path& baked,
                                    std::span<const std::uint16_t> selection, const SceneOptions& options = {});

}  // namespace marrowvale
