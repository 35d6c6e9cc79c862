#pragma once

// Writing an output file in one step: it is made under a name of its own beside its place and
// renamed over it, so that no reader sees half a file and whatever was planted at the name (a
// link, a FIFO) is replaced, never written through.

#include <filesystem>
#include <string_view>
#include <utility>

#include "marrowvale/common/error.hpp"

namespace marrowvale {

// A new file beside `path` that nothing else names, open for writing: created, never opened
// through what is there. The caller writes it, closes the descriptor and renames or unlinks it.
Result<std::pair<int, std::filesystem::path>> create_temp_beside(const std::filesystem::path& path);

// `bytes` written, flushed to the disk and renamed over `path`; errors carry "write {path}".
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace marrowvale
