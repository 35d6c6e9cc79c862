#pragma once

// What the scenery rule produces: one placement per object it stands on a landblock.

#include <cstdint>

namespace marrowvale {

// A landblock is a square of 192 m, 8 × 8 cells of 24 m; its terrain vertices stand on the cell
// corners, 9 × 9 of them.
inline constexpr float kLandblockMetres = 192.0f;
inline constexpr float kCellMetres = 24.0f;

// One object the rule stands on a landblock.
//
// Position: metres in the landblock's own frame, x east and y north from its south-west corner
// (0 ≤ x, y ≤ 192), z up: the ground height at (x, y) by the mode's height function.
// Rotation: the unit quaternion (qw, qx, qy, qz) turning the model from its own frame into the
// landblock's; the rule only turns about the vertical axis, so qx = qy = 0 and the heading,
// counter-clockwise from east, is 2·atan2(qz, qw). Scale: uniform, 1 is the model's own size.
// obj_id: the record id of the model that stands there (a graphics object 0x01…… or a setup
// model 0x02……), the same id in every placement of that model.
// Source: which template made it: the terrain vertex (source_cell_x, source_cell_y), 0..8 each,
// and the index of the object template in that vertex's scene (source_obj_idx).
struct SceneryPlacement {
  std::uint32_t obj_id = 0;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float qw = 0.0f;
  float qx = 0.0f;
  float qy = 0.0f;
  float qz = 0.0f;
  float scale = 0.0f;
  std::uint32_t source_cell_x = 0;
  std::uint32_t source_cell_y = 0;
  std::uint32_t source_obj_idx = 0;
  friend bool operator==(const SceneryPlacement&, const SceneryPlacement&) = default;
};

// Axis-aligned ground rectangle in landblock-local metres.
struct FootprintBox {
  float min_x = 0.0f;
  float min_y = 0.0f;
  float max_x = 0.0f;
  float max_y = 0.0f;
  friend bool operator==(const FootprintBox&, const FootprintBox&) = default;
};

// Boxes that only touch along an edge or at a corner overlap.
bool overlaps(const FootprintBox& a, const FootprintBox& b);

}  // namespace marrowvale
