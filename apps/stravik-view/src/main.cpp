#include <cstdio>
#include <string>
#include <vector>

#include "server.hpp"
#include "view_cli.hpp"
#include "view_run.hpp"

int main(int argc, char** argv) {
  // Before any thread starts, so that only the server's watcher sees SIGINT and SIGTERM.
  marrowvale::view::block_stop_signals();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto cli = marrowvale::view::parse_view_cli(args);
  if (!cli) {
    std::fputs(cli.error().out.c_str(), stdout);
    std::fputs(cli.error().err.c_str(), stderr);
    return cli.error().status;
  }
  if (auto result = marrowvale::view::run_view(*cli); !result) {
    std::fputs(result.error().report().c_str(), stderr);
    return 1;
  }
  return 0;
}
