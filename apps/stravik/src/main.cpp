#include <malloc.h>

#include "cli.hpp"
#include "command_line.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
  // The bake reads ahead on one more thread; a malloc arena of its own would raise the peak memory
  // by a quarter of a mebibyte and buy nothing, since the two threads rarely allocate at once.
  mallopt(M_ARENA_MAX, 1);
  return marrowvale::command_main(argc, argv, marrowvale::parse_cli, [](const marrowvale::Cli& cli) {
    auto ran = marrowvale::run(cli);
    return ran ? marrowvale::Result<int>(0) : std::unexpected(std::move(ran).error());
  });
}
