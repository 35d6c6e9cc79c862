/*
 * Turns the archive differences that compare_archives finds into one chained error, or into
 * success when there are none.
 */
#include "baked_inputs.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

namespace marrowvale {

Result<void> check_same_archives(const Manifest& manifest, const ArchiveHashes& here,
                                 const std::filesystem::path& baked, const std::filesystem::path& dat_dir) {
  std::vector<std::string> differ;
  for (const ArchiveDifference& d : compare_archives(manifest, here)) {
    differ.push_back(
        fmt::format("{} differs: the bake was made from SHA-256 {}, --dat-dir has {}", d.file_name, d.baked, d.here));
  }
  if (differ.empty()) return {};
  // Each context wraps what came before, so the chain starts at the last difference and walks
  // backwards: with A, B and C differing, the headline encloses A, then B, then C.
  Error error(differ.back(), ErrorKind::Refused);
  for (auto it = differ.rbegin() + 1; it != differ.rend(); ++it) error = std::move(error).context(*it);
  return std::unexpected(std::move(error).context(
      fmt::format("--baked `{}` was not baked from the archives in --dat-dir `{}`", baked.native(), dat_dir.native())));
}

}  // namespace marrowvale
