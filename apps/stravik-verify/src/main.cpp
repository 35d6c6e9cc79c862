#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
  const char* filter = std::getenv(marrowvale::kLogFilterEnv);
  const char* color = std::getenv(marrowvale::kLogColorEnv);
  marrowvale::LogSettings logging =
      marrowvale::log_settings(cli->verbose, filter != nullptr ? filter : "", color != nullptr ? color : "");
  if (!cli->verbose && logging.level == spdlog::level::warn) logging.level = spdlog::level::err;
  marrowvale::install_logger(logging);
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
