#pragma once

#include <filesystem>
#include <string>

#include "marrowvale/bake/error.hpp"

namespace marrowvale {

// SHA-256 of the file's bytes as 64 lower-case hexadecimal digits, read in 64 KiB chunks so that
// archives of any size are hashed in constant memory.
Result<std::string> sha256_file(const std::filesystem::path& path);

// The same for the bytes of an open file, from its start to its end whatever the file position.
Result<std::string> sha256_fd(int fd);

}  // namespace marrowvale
