#include "bake.hpp"

namespace marrowvale {

// Placeholder until the bake run lands.
Result<void> bake_run(const RunConfig&) { return {}; }

}  // namespace marrowvale
