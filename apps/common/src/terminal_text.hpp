#pragma once

// What a command quotes from a file goes through the one escaping rule the libraries use for
// its own messages, so a value reads the same in either.

#include "marrowvale/common/utf8.hpp"

namespace marrowvale {

using utf8::for_terminal;

}  // namespace marrowvale
