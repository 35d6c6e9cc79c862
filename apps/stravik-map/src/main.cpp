#include <cstdio>
#include <string>
#include <vector>

#include "map_cli.hpp"
#include "map_run.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto cli = marrowvale::map::parse_map_cli(args);
  if (!cli) {
    std::fputs(cli.error().out.c_str(), stdout);
    std::fputs(cli.error().err.c_str(), stderr);
    return cli.error().status;
  }
  if (auto result = marrowvale::map::run_map(*cli); !result) {
    std::fputs(result.error().report().c_str(), stderr);
    return 1;
  }
  return 0;
}
