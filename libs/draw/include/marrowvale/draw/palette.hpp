#pragma once

// Every colour that carries meaning, in one place: a picture is read by its colours, so the same
// thing must look the same in every picture.

#include <algorithm>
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

namespace detail {

// The nearest whole value, halves away from zero, as lround gives it, clamped to 0..255 (NaN to
// 0), without a library call: a ground pixel rounds up to nine channels, and a map tile has
// 65,536 of them. Here and not in a source file, like the functions below, so that a painter's
// loop keeps the channels in registers instead of passing three bytes through memory per call.
inline std::uint8_t channel(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  const int whole = static_cast<int>(v);
  return static_cast<std::uint8_t>(whole + (v - whole >= 0.5 ? 1 : 0));
}

struct Stop {
  double at;
  Rgb colour;
};
// Low valleys a damp green-grey, hills olive and tan, heights bare rock, the top snow.
inline constexpr std::array<Stop, 6> kHeightRamp{{{0.00, {64, 96, 88}},
                                                 {0.20, {112, 132, 96}},
                                                 {0.45, {160, 156, 112}},
                                                 {0.70, {146, 126, 104}},
                                                 {0.88, {170, 166, 160}},
                                                 {1.00, {240, 240, 236}}}};

}  // namespace detail

// `a` moved towards `b` by `amount` (0 keeps `a`, 1 gives `b`).
inline Rgb mix(Rgb a, Rgb b, double amount) {
  const auto one = [amount](std::uint8_t x, std::uint8_t y) { return detail::channel(x + (y - x) * amount); };
  return {one(a.r, b.r), one(a.g, b.g), one(a.b, b.b)};
}

// Terrain by height, `t` from 0 (the region's lowest height) to 1 (its highest); values outside
// are clamped. Muted, so that placements stand out on it.
inline Rgb height_colour(double t) {
  using detail::kHeightRamp;
  if (!(t > 0.0)) return kHeightRamp.front().colour;  // also NaN
  if (t >= 1.0) return kHeightRamp.back().colour;
  std::size_t i = 1;
  while (kHeightRamp[i].at < t) ++i;
  const detail::Stop& lo = kHeightRamp[i - 1];
  const detail::Stop& hi = kHeightRamp[i];
  return mix(lo.colour, hi.colour, (t - lo.at) / (hi.at - lo.at));
}

// One channel `c` (0 to 255) lit by `shade`, before rounding: below 1 it darkens towards black,
// above it moves towards white, all the way at 2. In double precision exactly what shaded()
// rounds; in single precision for painters of many pixels at once.
template <class Real>
Real shaded_channel(Real c, Real shade) {
  const Real brighter = shade - Real(1);
  return c * (shade < Real(1) ? shade : Real(1)) +
         (Real(255) - c) * (brighter < Real(0) ? Real(0) : (brighter > Real(1) ? Real(1) : brighter));
}

// `c` lit by `shade` (1 is flat ground; below darkens, above brightens towards white).
inline Rgb shaded(Rgb c, double shade) {
  const auto one = [shade](std::uint8_t x) { return detail::channel(shaded_channel<double>(x, shade)); };
  return {one(c.r), one(c.g), one(c.b)};
}

// height_colour at 1,024 evenly spaced places on the ramp, in single precision: for painters of
// many pixels, where a look-up costs far less than the search and the rounding, and the nearest
// place is within a channel level of the exact colour.
class HeightColourTable {
 public:
  static constexpr int kPlaces = 1024;

  HeightColourTable() {
    for (int i = 0; i < kPlaces; ++i) {
      const Rgb c = height_colour(static_cast<double>(i) / (kPlaces - 1));
      const auto at = static_cast<std::size_t>(i);
      red_[at] = c.r;
      green_[at] = c.g;
      blue_[at] = c.b;
    }
  }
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
