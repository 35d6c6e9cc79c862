#pragma once

// Every colour that carries meaning, in one place: a picture is read by its colours, so the same
// thing must look the same in every picture.

#include <array>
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

// One channel `c` (0 to 255) lit by `shade`, before rounding: below 1 it darkens towards black,
// above it moves towards white, all the way at 2. In double precision exactly what shaded()
// rounds; in single precision for painters of many pixels at once, written without branches so
// that they compute several pixels per instruction.
template <class Real>
Real shaded_channel(Real c, Real shade) {
  const Real brighter = shade - Real(1);
  return c * (shade < Real(1) ? shade : Real(1)) +
         (Real(255) - c) * (brighter < Real(0) ? Real(0) : (brighter > Real(1) ? Real(1) : brighter));
}

// `c` lit by `shade` (1 is flat ground; below darkens, above brightens towards white).
Rgb shaded(Rgb c, double shade);

// `a` moved towards `b` by `amount` (0 keeps `a`, 1 gives `b`).
Rgb mix(Rgb a, Rgb b, double amount);

// height_colour at 1,024 evenly spaced places on the ramp, in single precision: for painters of
// many pixels, where a look-up costs far less than the search and the rounding, and the nearest
// place is within a channel level of the exact colour.
class HeightColourTable {
 public:
  static constexpr int kPlaces = 1024;

  HeightColourTable();
  // The place nearest to ramp position `t` (clamped to 0..1; NaN as 0). Branch-free, so that a
  // painter's loop over many pixels computes several at once.
  static int place(float t) {
    const float p = t * static_cast<float>(kPlaces - 1) + 0.5f;
    const float clamped = p > 0.0f ? (p < static_cast<float>(kPlaces - 1) ? p : static_cast<float>(kPlaces - 1)) : 0.0f;
    return static_cast<int>(clamped);
  }
  // A place's channels, 0 to 255.
  float red(int place) const { return red_[static_cast<std::size_t>(place)]; }
  float green(int place) const { return green_[static_cast<std::size_t>(place)]; }
  float blue(int place) const { return blue_[static_cast<std::size_t>(place)]; }

 private:
  std::array<float, kPlaces> red_{};
  std::array<float, kPlaces> green_{};
  std::array<float, kPlaces> blue_{};
};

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
