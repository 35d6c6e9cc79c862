/*
 * Opens a world for the given region and mode and wraps it in a `Baker`, handing any failure on
 * unchanged.
 */
#include "marrowvale/bake/baker.hpp"

namespace marrowvale {

Result<Baker> Baker::open(const std::filesystem::path& dat_dir, std::uint32_t region_did, BakeMode mode) {
  WorldOptions options;
  options.region_did = region_did;
  options.mode = mode;
  auto world = World::open(dat_dir, std::move(options));
  if (!world) return std::unexpected(std::move(world).error());
  return Baker(std::move(*world));
}

}  // namespace marrowvale
