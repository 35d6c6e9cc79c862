#include "view_run.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "command_log.hpp"
#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/common/sha256.hpp"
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

// A tile's ETag: the SHA-256 of the manifest, so that a browser's copy of a tile is good for as
// long as the bake it was drawn from.
Result<std::string> bake_etag(const fs::path& baked) {
  auto digest = sha256_regular_file(baked / kManifestFileName);
  if (!digest) return std::unexpected(std::move(digest).error().context(fmt::format("check --baked `{}`", baked.native())));
  return fmt::format("\"{}\"", *digest);
}

}  // namespace

Result<void> run_view(const ViewCli& cli) {
  init_logging("stravik-view", cli.verbose);
  auto manifest = read_bake(cli.baked);
  if (!manifest) return std::unexpected(std::move(manifest).error());
  auto listed = list_placement_files(cli.baked);
  if (!listed) return std::unexpected(std::move(listed).error());
  auto assets = load_assets(find_page_dir(), kLeafletDir);
  if (!assets) return std::unexpected(std::move(assets).error());

  auto world = open_world_source(*manifest, {cli.dat_dir, cli.baked, *listed, cli.cache_mib << 20});
  if (!world) return std::unexpected(std::move(world).error());

  auto etag = bake_etag(cli.baked);
  if (!etag) return std::unexpected(std::move(etag).error());

  const std::size_t count = listed->size();
  Viewer viewer(std::move(*assets), **world, cli.baked, std::move(*listed), std::move(*etag));
  ServeOptions options{cli.listen, cli.verbose, [count](const std::string& address) {
                         std::fputs(fmt::format("stravik-view: serving http://{}/ ({} landblocks)\n", address, count).c_str(),
                                    stderr);
                         std::fflush(stderr);
                       }};
  return serve(viewer, options);
}

}  // namespace marrowvale::view
