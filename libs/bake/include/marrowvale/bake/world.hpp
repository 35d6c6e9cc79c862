#pragma once

// A game world as the scenery rule reads it. Open a directory of the three archives with a
// region and a mode, then ask about any landblock: its terrain, the ground height anywhere on it,
// its building boxes and its placements, all exactly as the bake computes them.
//
// Units and frame, everywhere: metres, landblock-local, x east, y north, z up; a landblock covers
// 0 ≤ x, y ≤ 192 and is 8 × 8 cells of 24 m. Landblock ids are 16 bits, x in the high byte.
//
// Threads: a World is used by one thread at a time (guard it with a mutex to share it); the
// values it returns are plain data, free to use anywhere. Records read once (scenes, models)
// stay cached for the World's life; terrain is read again on every call.
//
//   auto world = marrowvale::World::open("retail");          // pre-flight, hashes, region
//   auto lb = world->landblock(0xA9B4);                     // terrain + buildings, or nothing
//   float z = (*lb)->ground_height(96.0f, 96.0f);
//   auto placements = world->placements(0xA9B4);

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marrowvale/bake/error.hpp"
#include "marrowvale/bake/format.hpp"
#include "marrowvale/stravik/bake_mode.hpp"
#include "marrowvale/stravik/placement.hpp"

namespace marrowvale {

inline constexpr std::uint32_t kDefaultRegionDid = 0x13000000;
inline constexpr float kLandblockMetres = 192.0f;
inline constexpr float kCellMetres = 24.0f;
// The world is a square of landblocks with x and y 0x00 to 0xFE; ids with 0xFF in either byte lie
// off it.
inline constexpr int kWorldLandblocksPerSide = 255;

struct WorldOptions {
  std::uint32_t region_did = kDefaultRegionDid;
  BakeMode mode = BakeMode::AceCompat;
  // Runs once the archives are hashed and before any record is read; an error it returns is what
  // open() fails with. Lets a caller refuse archives other than the ones a bake was made from.
  std::function<Result<void>(const ArchiveHashes&)> check_archives;
  // How messages name the archive directory; a command passes the flag its user typed.
  std::string dat_dir_name = "archive directory";
};

// One landblock's ground as the rule reads it.
struct Landblock {
  std::uint16_t id = 0;
  BakeMode mode = BakeMode::AceCompat;
  // Vertex heights in metres, entry 9·vx + vy for the vertex at (24·vx, 24·vy), vx, vy in 0..8.
  std::array<float, 81> heights{};
  // The terrain words, same order; bits 0..1 are the road bits.
  std::array<std::uint16_t, 81> terrain_words{};
  // The ground rectangles of the buildings, in building order: the boxes every candidate is
  // tested against (axis-aligned, only each building's heading applied).
  std::vector<FootprintBox> buildings;

  // Whether the rule treats cell (cx, cy), 0..7 each, as road: terrain word 8·cx + cy (a stride
  // of 8 over the 9 × 9 words, as the rule reads them) has a road bit.
  bool is_road(unsigned cx, unsigned cy) const;
  // How many of the 64 cells are road.
  unsigned road_cells() const;
  // The ground height at (x, y) by the mode's height function: the very function that gives a
  // placement its z (triangle planes in ace-compat, bilinear in strict).
  float ground_height(float x, float y) const;
  // ground_height(xs[i], ys[j]) for every i and j, bit for bit, into out[j·out_stride + i]
  // (out_stride at least xs.size(), out long enough for the last row, or nothing is written): for
  // drawing, where a grid of points costs a fraction of as many single calls.
  void ground_heights(std::span<const float> xs, std::span<const float> ys, std::span<float> out,
                      std::size_t out_stride) const;
};

// The pre-flight alone: refuses a directory that is not retail-clean and hashes the three archives,
// reading no record. Errors as for World::open; messages name the directory as `name`.
Result<ArchiveHashes> check_archive_dir(const std::filesystem::path& dat_dir,
                                        std::string_view name = "archive directory");

class World {
 public:
  // Runs the bake's pre-flight over `dat_dir` (a retail-clean directory, the three archives opened
  // and hashed) and reads the region record. Errors: Refused (not retail-clean), NotFound, Io,
  // Damaged (an archive or the region record), or what `check_archives` returned.
  static Result<World> open(const std::filesystem::path& dat_dir, WorldOptions options = {});

  World(World&&) noexcept;
  World& operator=(World&&) noexcept;
  ~World();

  // The landblock's terrain and buildings; nothing when the cell archive holds no terrain record
  // for it (the bake skips such a landblock). Damaged when the record is there but unreadable.
  Result<std::optional<Landblock>> landblock(std::uint16_t id);
  // The landblock's placements in generation order, exactly those the bake writes; nothing and
  // Damaged as for landblock().
  Result<std::optional<std::vector<SceneryPlacement>>> placements(std::uint16_t id);
  // How far model `obj_id` reaches from its origin on the ground at scale 1, in metres: the largest
  // horizontal distance of a footprint vertex from the origin; 0 for a model without a footprint.
  double model_reach(std::uint32_t obj_id);

  // The lowest and highest height the region's height table allows, for colouring heights alike
  // in every landblock.
  float lowest_height() const;
  float highest_height() const;

  const ArchiveHashes& hashes() const;
  std::uint32_t region_did() const;
  BakeMode mode() const;

 private:
  struct State;
  explicit World(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace marrowvale
