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
  auto drawn = marrowvale::map::run_map(*cli);
  if (!drawn) {
    std::fputs(drawn.error().report().c_str(), stderr);
    return 1;
  }
  return *drawn ? 0 : 1;
}
