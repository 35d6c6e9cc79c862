/*
 * Runs the viewer in order: logging, the bake, the page's files, then the server, returning the
 * first error before anything listens.
 */
#include "view_run.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "bake_watch.hpp"
#include "command_log.hpp"
#include "server.hpp"

namespace marrowvale::view {

Result<void> run_view(const ViewCli& cli) {
  init_logging("stravik-view", cli.verbose);
  // The shift turns MiB into bytes; the largest setting, 65536, gives 2^36, well within 64 bits.
  auto bake = BakeWatch::open({cli.dat_dir, cli.baked, cli.cache_mib << 20});
  if (!bake) return std::unexpected(std::move(bake).error());
  auto assets = load_assets(find_page_dir(), kLeafletDir, find_three_dir());
  if (!assets) return std::unexpected(std::move(assets).error());

  const std::size_t count = (*bake)->current()->listed.size();
  // The viewer keeps a reference to the bake, so `bake` must be declared first and destroyed last.
  Viewer viewer(std::move(*assets), **bake, cli.baked);
  ServeOptions options{cli.listen, cli.verbose, [count](const std::string& address) {
                         std::fputs(fmt::format("stravik-view: serving http://{}/ ({} landblocks)\n", address, count).c_str(),
                                    stderr);
                         std::fflush(stderr);
                       }};
  return serve(viewer, options);
}

}  // namespace marrowvale::view
