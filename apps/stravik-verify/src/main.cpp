#include <filesystem>
#include <string_view>

#include "command_line.hpp"
#include "command_log.hpp"
#include "verify.hpp"
#include "verify_cli.hpp"

namespace {

marrowvale::Result<int> run_verify(const marrowvale::VerifyCli& cli) {
  // Every finding is a problem line; what the re-bake itself would warn about (an undecodable object
  // record, say) is the archives' business, shown only on request.
  constexpr std::string_view kCommand = "stravik-verify";
  marrowvale::LogSettings logging = marrowvale::environment_log_settings(kCommand, cli.verbose);
  if (!cli.verbose && logging.level == spdlog::level::warn) logging.level = spdlog::level::err;
  marrowvale::init_logging(kCommand, logging);
  // A --dat-dir that cannot be what it names is the command line's mistake, not the bake's.
  // A --baked that cannot be checked is reported first, by the check itself.
  if (cli.options.dat_dir && std::filesystem::is_directory(cli.options.baked)) {
    if (auto usable = marrowvale::check_dat_dir_argument(*cli.options.dat_dir); !usable) {
      std::fputs(usable.error().report().c_str(), stderr);
      return marrowvale::kUsageErrorStatus;
    }
  }
  auto report = marrowvale::verify(cli.options);
  if (!report) return std::unexpected(std::move(report).error());
  for (const marrowvale::Problem& p : report->problems) {
    std::fputs((marrowvale::format_problem(p) + "\n").c_str(), stderr);
  }
  std::fputs((marrowvale::format_summary(*report) + "\n").c_str(), stderr);
  return report->problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return marrowvale::command_main(argc, argv, marrowvale::parse_verify_cli, run_verify); }
