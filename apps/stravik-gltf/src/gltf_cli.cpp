/*
 * Defines the command line of stravik-gltf and reads it into a GltfCli. make_app binds the options
 * to strings owned by its caller, parse_command_line fills and validates them, and parse_gltf_cli
 * converts them into the typed fields. Help, version and usage errors come back as a ParserExit
 * instead. gltf_usage_error builds the same parser again just to print its usage line.
 */
#include "gltf_cli.hpp"

#include <memory>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "marrowvale/common/version.hpp"

namespace marrowvale::gltf {

namespace {

constexpr const char* kAbout =
    "Write landblocks of a bake in 3D, as one glTF 2.0 binary file: ground, scenery, static objects and buildings";

constexpr const char* kDatDirHelp =
    "Directory with the three archives the bake was made from; their SHA-256 must match the bake's manifest";
constexpr const char* kBakedHelp = "Directory written by `stravik`: placement files and `bake-source.sha256`";
constexpr const char* kLandblocksHelp =
    "Landblocks to write, in `stravik`'s syntax (`0xA9B4`, `0xA3AE..0xA4AF`, `@list.txt`); the one with the smallest "
    "x and y is the file's origin";
constexpr const char* kOutHelp = "The .glb file to write; replaced in one step";
constexpr const char* kInstancingHelp =
    "How a model's placements are written: `ext` as instances of one node (EXT_mesh_gpu_instancing), `nodes` as one "
    "node each, for tools without the extension";
constexpr const char* kSubdivideHelp =
    "Squares per cell side of strict ground, 1 to 64, so that it follows the bilinear heights placements stand on; "
    "an ace-compat bake's ground is the rule's own triangles and takes no --subdivide";
constexpr const char* kVerboseHelp = "Log progress (INFO level) to stderr";

// Accepts exactly what parse_instancing accepts, which is what lets parse_gltf_cli dereference its
// result unchecked.
CLI::Validator instancing_name() {
  return CLI::Validator(
      [](std::string& value) {
        if (parse_instancing(value)) return std::string();
        return fmt::format("invalid value `{}`: expected `ext` or `nodes`", value);
      },
      "");
}

// The subdivide pointer refers to an option owned by app, so it is valid only while app lives;
// moving the struct leaves it intact because the parser stays where it is on the heap.
struct App {
  std::unique_ptr<CLI::App> app;
  CLI::Option* subdivide = nullptr;
};

// The parser keeps references to cli and to the strings, so they must outlive it. The required
// options appear in the usage line in the order they are added here.
App make_app(GltfCli& cli, std::string& dat_dir, std::string& baked, std::string& out, std::string& instancing,
             std::string& subdivide) {
  auto app = std::make_unique<CLI::App>(kAbout, "stravik-gltf");
  app->set_version_flag("-V,--version", fmt::format("stravik-gltf {}", kVersion));
  app->add_option("--dat-dir", dat_dir, kDatDirHelp)->type_name("<PATH>")->required();
  app->add_option("--baked", baked, kBakedHelp)->type_name("<DIR>")->required();
  app->add_option("--landblocks", cli.landblocks, kLandblocksHelp)->type_name("<LB_SPEC>")->required();
  app->add_option("--out", out, kOutHelp)->type_name("<FILE.glb>")->required();
  app->add_option("--instancing", instancing, kInstancingHelp)
      ->type_name("ext|nodes")
      ->capture_default_str()
      ->check(instancing_name());
  // Read as text and not as a number, so that decimal_in sees what the user typed and refuses
  // forms such as "0x10".
  CLI::Option* sub = app->add_option("--subdivide", subdivide, kSubdivideHelp)
                         ->type_name("<N>")
                         ->capture_default_str()
                         ->check(decimal_in(1, kMaxTerrainSubdivision));
  // Without the flag override, prepared_args refuses "--verbose=true" and the other "=" forms.
  app->add_flag("--verbose", cli.verbose, kVerboseHelp)->disable_flag_override();
  return {std::move(app), sub};
}

}  // namespace

std::expected<GltfCli, ParserExit> parse_gltf_cli(const std::vector<std::string>& args) {
  GltfCli cli;
  std::string dat_dir, baked, out;
  // Both defaults are filled in before make_app, because capture_default_str copies the current
  // text for the help.
  std::string instancing(to_string(cli.instancing));
  std::string subdivide = std::to_string(cli.subdivide);
  App app = make_app(cli, dat_dir, baked, out, instancing, subdivide);
  if (auto exit = parse_command_line(*app.app, args)) return std::unexpected(std::move(*exit));
  cli.dat_dir = std::move(dat_dir);
  cli.baked = std::move(baked);
  cli.out = std::move(out);
  // When an option is omitted its default text arrives here without passing a validator. The
  // defaults in GltfCli must therefore parse too, and the one for subdivide must lie from 1 to
  // kMaxTerrainSubdivision.
  cli.instancing = *parse_instancing(instancing);
  cli.subdivide = static_cast<unsigned>(*parse_decimal(subdivide, 1, kMaxTerrainSubdivision));
  // Tells an explicit --subdivide from an omitted one, even when the value given equals the
  // default.
  cli.subdivide_given = app.subdivide->count() > 0;
  return cli;
}

std::string gltf_usage_error(std::string_view message) {
  GltfCli cli;
  // The strings can stay empty: nothing is parsed, and the usage line shows only names and type
  // names of required options.
  std::string dat_dir, baked, out, instancing, subdivide;
  App app = make_app(cli, dat_dir, baked, out, instancing, subdivide);
  return usage_error(*app.app, message);
}

}  // namespace marrowvale::gltf
