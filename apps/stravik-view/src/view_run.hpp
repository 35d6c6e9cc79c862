#pragma once

// The run of `stravik-view`: check the bake against its archives, load the page, serve.

#include "marrowvale/common/error.hpp"
#include "view_cli.hpp"

namespace marrowvale::view {

// Serves until SIGINT or SIGTERM. The caller must have called block_stop_signals() first.
Result<void> run_view(const ViewCli& cli);

}  // namespace marrowvale::view
