#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "command_log.hpp"
#include "verify.hpp"
#include "verify_cli.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto cli = marrowvale::parse_verify_cli(args);
  if (!cli) {
    std::fputs(cli.error().out.c_str(), stdout);
    std::fputs(cli.error().err.c_str(), stderr);
    return cli.error().status;
  }
  // Every finding is a problem line; what the re-bake itself would warn about (an undecodable object
  // record, say) is the archives' business, shown only on request.
  constexpr std::string_view kCommand = "stravik-verify";
  marrowvale::init_logging(kCommand, cli->verbose);
  const char* filter = std::getenv(marrowvale::kLogFilterEnv);
  const char* color = std::getenv(marrowvale::kLogColorEnv);
  marrowvale::LogSettings logging = marrowvale::log_settings(cli->verbose, filter != nullptr ? filter : "",
                                                             color != nullptr ? color : "", kCommand);
  if (!cli->verbose && logging.level == spdlog::level::warn) logging.level = spdlog::level::err;
  marrowvale::install_logger(logging);
  // A --dat-dir that cannot be what it names is the command line's mistake, not the bake's.
  // A --baked that cannot be checked is reported first, by the check itself.
  if (cli->options.dat_dir && std::filesystem::is_directory(cli->options.baked)) {
    if (auto usable = marrowvale::check_dat_dir_argument(*cli->options.dat_dir); !usable) {
      std::fputs(usable.error().report().c_str(), stderr);
      return marrowvale::kUsageErrorStatus;
    }
  }
  auto report = marrowvale::verify(cli->options);
  if (!report) {
    std::fputs(report.error().report().c_str(), stderr);
    return 1;
  }
  for (const marrowvale::Problem& p : report->problems) {
    std::fputs((marrowvale::format_problem(p) + "\n").c_str(), stderr);
  }
  std::fputs((marrowvale::format_summary(*report) + "\n").c_str(), stderr);
  return report->problems.empty() ? 0 : 1;
}
