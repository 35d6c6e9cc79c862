/*
 * Takes a parsed command line through a whole run: logging, typed options, output directory and
 * lock, bake, summary. The steps depend on that order, since prepare_run already logs and the bake
 * needs the finished RunConfig. The first failure is returned unchanged and stops the rest, so no
 * summary follows a failed bake.
 */
#include "startup.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "command_log.hpp"
#include "selection.hpp"

namespace marrowvale {

// Shows the selection as typed next to the number of landblocks it resolved to. The region is
// padded to eight digits: 0x1 appears as 0x00000001.
std::string run_banner(const RunConfig& config, const std::string& landblocks_text) {
  return fmt::format("stravik: --dat-dir={} --landblocks={} ({} LBs) --region-did=0x{:08X} --mode={} --out={}",
                     config.dat_dir.native(), landblocks_text, config.landblocks.size(), config.region_did,
                     to_string(config.mode), config.out.native());
}

Result<RunConfig> prepare_run(const Cli& cli) {
  RunConfig config;
  config.dat_dir = cli.dat_dir;
  config.out = cli.out;
  config.throttle_ms = cli.throttle_ms;
  config.log_progress = cli.verbose;
  config.dat_dir_name = "--dat-dir";
  config.out_name = "--out";

  // All three texts are converted before anything is created, so a bad option leaves no output
  // directory behind.
  auto region = parse_hex_u32(cli.region_did);
  if (!region) return std::unexpected(std::move(region.error()));
  config.region_did = *region;

  auto landblocks = parse_selection(cli.landblocks);
  if (!landblocks) return std::unexpected(std::move(landblocks.error()));
  config.landblocks = std::move(*landblocks);

  auto mode = bake_mode_from_str(cli.mode);
  if (!mode) return std::unexpected(Error(ErrorKind::InvalidArgument, fmt::format("--mode parse error: {}", mode.error())));
  config.mode = *mode;

  // Logged ahead of the directory and lock steps, so the settings are on record even if those
  // fail. The test spares formatting a banner nobody would see.
  if (info_enabled()) logger().info(run_banner(config, cli.landblocks));

  if (auto created = create_out_dir(config.out, config.out_name); !created) {
    return std::unexpected(std::move(created.error()));
  }
  auto lock = OutDirLock::take(config.out, config.out_name);
  if (!lock) return std::unexpected(std::move(lock).error());
  // Shared ownership keeps the lock object alive as long as any copy of the config; run() holds
  // one until after the summary.
  config.out_lock = std::make_shared<const OutDirLock>(std::move(*lock));
  return config;
}

void print_summary(const RunSummary& run) {
  // Nothing comes back when no landblock was baked, and the figures are then left out. Skipped
  // landblocks do not enter the distribution.
  const auto summary = distribution_summary(run.counts);
  if (!summary) {
    fmt::print(stderr, "stravik done: 0 LBs baked, {} skipped\n", run.skipped);
  } else {
    fmt::print(stderr,
               "stravik done: {} LBs baked, {} skipped, placements min/p50/max={}/{}/{} total={} nonzero_lbs={}\n",
               run.counts.size(), run.skipped, summary->min, summary->p50, summary->max, summary->total,
               summary->nonzero);
  }
  std::fflush(stderr);
}

Result<void> run(const Cli& cli) {
  init_logging(kLogTarget, cli.verbose);
  auto config = prepare_run(cli);
  if (!config) return std::unexpected(std::move(config.error()));
  auto summary = bake_run(*config);
  if (!summary) return std::unexpected(std::move(summary).error());
  print_summary(*summary);
  return {};
}

}  // namespace marrowvale
