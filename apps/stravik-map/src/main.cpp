#include "command_line.hpp"
#include "map_cli.hpp"
#include "map_run.hpp"

int main(int argc, char** argv) {
  // Exit status 1 too when some landblock could not be drawn.
  return marrowvale::command_main(argc, argv, marrowvale::map::parse_map_cli, [](const marrowvale::map::MapCli& cli) {
    auto drawn = marrowvale::map::run_map(cli);
    return drawn ? marrowvale::Result<int>(*drawn ? 0 : 1) : std::unexpected(std::move(drawn).error());
  });
}
