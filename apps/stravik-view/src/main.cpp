#include "command_line.hpp"
#include "server.hpp"
#include "view_cli.hpp"
#include "view_run.hpp"

int main(int argc, char** argv) {
  // Before any thread starts, so that only the server's watcher sees SIGINT and SIGTERM.
  marrowvale::view::block_stop_signals();
  return marrowvale::command_main(argc, argv, marrowvale::view::parse_view_cli, [](const marrowvale::view::ViewCli& cli) {
    auto served = marrowvale::view::run_view(cli);
    return served ? marrowvale::Result<int>(0) : std::unexpected(std::move(served).error());
  });
}
