#pragma once

// Everything between a parsed command line and the bake: logging, the typed options, the run
// banner and the output directory.

#include <filesystem>
#include <string>

#include "cli.hpp"
#include "marrowvale/common/error.hpp"
#include "marrowvale/bake/run.hpp"

namespace marrowvale {

// Installs the logger, prepares the run and bakes.
Result<void> run(const Cli& cli);

// Converts `--region-did`, `--landblocks` and `--mode` in that order (the first bad one is
// reported), logs the banner when info is enabled, then creates the output directory and locks it
// for this run ("lock --out `{out}`" when another bake holds it).
Result<RunConfig> prepare_run(const Cli& cli);

// "stravik: --dat-dir=… --landblocks=… (N LBs) --region-did=0x… --mode=… --out=…"
std::string run_banner(const RunConfig& config, const std::string& landblocks_text);

// "stravik done: …", the run's last line on standard error.
void print_summary(const RunSummary& run);

}  // namespace marrowvale
