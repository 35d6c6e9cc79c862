#pragma once

// Kept for programs written against the run library before it was split; new code includes the
// header below.
#include "marrowvale/baked/format.hpp"
