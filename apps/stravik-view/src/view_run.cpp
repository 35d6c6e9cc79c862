#include "view_run.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "logging.hpp"
#include "marrowvale/bake/baked_dir.hpp"
#include "server.hpp"
#include "world_source.hpp"

namespace marrowvale::view {

namespace fs = std::filesystem;

namespace {

Result<Manifest> read_bake(const fs::path& baked) {
  auto manifest = read_manifest(baked);
  if (!manifest) return std::unexpected(std::move(manifest).error().context(fmt::format("check --baked `{}`", baked.native())));
  return manifest;
}

// The manifest has just been read and parsed, so it is a small regular file.
std::string manifest_bytes(const fs::path& baked) {
  std::ifstream in(baked / std::string(kManifestFileName), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

Result<void> run_view(const ViewCli& cli) {
  init_logging(false);
  auto manifest = read_bake(cli.baked);
  if (!manifest) return std::unexpected(std::move(manifest).error());
  auto listed = list_placement_files(cli.baked);
  if (!listed) return std::unexpected(std::move(listed).error());
  auto assets = load_assets(find_page_dir(), kLeafletDir);
  if (!assets) return std::unexpected(std::move(assets).error());

  auto world = open_world_source(*manifest, {cli.dat_dir, cli.baked, *listed, cli.cache_mib << 20});
  if (!world) return std::unexpected(std::move(world).error());

  const std::size_t count = listed->size();
  Viewer viewer(std::move(*assets), **world, cli.baked, std::move(*listed), etag_of_manifest(manifest_bytes(cli.baked)));
  ServeOptions options{cli.listen, cli.verbose, [count](const std::string& address) {
                         std::fputs(fmt::format("stravik-view: serving http://{}/ ({} landblocks)\n", address, count).c_str(),
                                    stderr);
                         std::fflush(stderr);
                       }};
  return serve(viewer, options);
}

}  // namespace marrowvale::view
