#pragma once

// Every colour that carries meaning, in one place: a picture is read by its colours, so the same
// thing must look the same in every picture.

#include <cstdint>

namespace marrowvale::draw {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A model's colour: the same id gets the same colour in every picture, and ids close to each other
// (a family of trees) still get clearly different ones. Always saturated and bright, so that no
// model looks like terrain, road or building.
Rgb object_colour(std::uint32_t obj_id);

// Terrain by height, `t` from 0 (the region's lowest height) to 1 (its highest); values outside
// are clamped. Muted, so that placements stand out on it.
Rgb height_colour(double t);

// `c` lit by `shade` (1 is flat ground; below darkens, above brightens towards white).
Rgb shaded(Rgb c, double shade);

// `a` moved towards `b` by `amount` (0 keeps `a`, 1 gives `b`).
Rgb mix(Rgb a, Rgb b, double amount);

inline constexpr Rgb kRoadColour{226, 196, 140};
inline constexpr Rgb kRoadEdgeColour{150, 120, 80};
inline constexpr Rgb kBuildingColour{150, 40, 40};
inline constexpr Rgb kBuildingEdgeColour{90, 15, 15};
inline constexpr Rgb kOutlineColour{20, 20, 20};
inline constexpr Rgb kCaptionBackground{250, 250, 247};
inline constexpr Rgb kCaptionText{25, 25, 25};
// world.png: how densely a landblock is planted, and landblocks the bake left out.
inline constexpr Rgb kDensityColour{10, 150, 40};
inline constexpr Rgb kNoPlacementsColour{72, 72, 80};
// A landblock whose placement file cannot be read: hatched in this colour over its ground.
inline constexpr Rgb kDamagedColour{210, 30, 30};

}  // namespace marrowvale::draw
