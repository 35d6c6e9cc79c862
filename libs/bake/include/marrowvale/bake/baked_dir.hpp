#pragma once

// Kept for programs written against the run library before it was split; new code includes the
// header below.
#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/baked/manifest.hpp"
