#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
  // The bake reads ahead on one more thread; a malloc arena of its own would raise the peak memory
  // by a quarter of a mebibyte and buy nothing, since the two threads rarely allocate at once.
  mallopt(M_ARENA_MAX, 1);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto cli = marrowvale::parse_cli(args);
  if (!cli) {
    std::fputs(cli.error().out.c_str(), stdout);
    std::fputs(cli.error().err.c_str(), stderr);
    return cli.error().status;
  }
  if (auto result = marrowvale::run(*cli); !result) {
    std::fputs(result.error().report().c_str(), stderr);
    return 1;
  }
  return 0;
}
