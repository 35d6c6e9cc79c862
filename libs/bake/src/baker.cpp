#include "marrowvale/bake/baker.hpp"

#include "format.hpp"
#include "session.hpp"

namespace marrowvale {

Baker::Baker(BakeSession session) : session_(std::make_unique<BakeSession>(std::move(session))) {
  const DatDirCheck& dats = session_->dats();
  hashes_ = {dats.portal_hash, dats.cell_hash, dats.local_hash};
}
Baker::Baker(Baker&&) noexcept = default;
Baker& Baker::operator=(Baker&&) noexcept = default;
Baker::~Baker() = default;

Result<Baker> Baker::open(const std::filesystem::path& dat_dir, std::uint32_t region_did, BakeMode mode) {
  auto session = BakeSession::open(dat_dir, region_did, mode);
  if (!session) return std::unexpected(std::move(session).error());
  return Baker(std::move(*session));
}

Result<std::optional<std::vector<SceneryPlacement>>> Baker::bake(std::uint16_t landblock) {
  auto records = session_->load(landblock);
  if (!records) return std::unexpected(std::move(records).error());
  if (!*records) return std::nullopt;
  return session_->place(**records);
}

const ArchiveHashes& Baker::hashes() const { return hashes_; }
std::uint32_t Baker::region_did() const { return session_->region_did(); }
BakeMode Baker::mode() const { return session_->mode(); }

std::string placement_line(const SceneryPlacement& placement) {
  char buf[kMaxPlacementLineLength];
  return std::string(buf, format_placement_line(buf, placement));
}

}  // namespace marrowvale
