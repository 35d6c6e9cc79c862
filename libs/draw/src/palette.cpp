/*
 * Turns model ids and ground heights into colours. object_colour() scrambles an id and takes hue,
 * saturation and value from the result, while height_colour() blends between the stops of a fixed
 * ramp with mix(), and shaded() lights a colour. Their computed channels are rounded by channel(),
 * and HeightColourTable samples height_colour() once, so both follow the same ramp.
 */
#include "marrowvale/draw/palette.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace marrowvale::draw {

namespace {

std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// A full-avalanche mix, so that neighbouring ids land far apart on the colour wheel.
std::uint32_t scramble(std::uint32_t x) {
  // Each step can be undone, so different ids never give the same word, though they may still
  // share a hue. Id 0 stays 0.
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

Rgb from_hsv(double hue, double saturation, double value) {
  const double c = value * saturation;
  const double h = std::fmod(hue, 360.0) / 60.0;
  // Hue 90, saturation 0.8 and value 1 give c = 0.8, h = 1.5 and x = 0.4; adding m = 0.2 makes
  // (153, 255, 51).
  const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  const double m = value - c;
  return {channel((r + m) * 255.0), channel((g + m) * 255.0), channel((b + m) * 255.0)};
}

// The `at` values must rise strictly from 0 to 1: height_colour() relies on that to end its search
// and to divide by the gap between two stops.
struct Stop {
  double at;
  Rgb colour;
};
// Low valleys a damp green-grey, hills olive and tan, heights bare rock, the top snow.
constexpr std::array<Stop, 6> kHeightRamp{{{0.00, {64, 96, 88}},
                                          {0.20, {112, 132, 96}},
                                          {0.45, {160, 156, 112}},
                                          {0.70, {146, 126, 104}},
                                          {0.88, {170, 166, 160}},
                                          {1.00, {240, 240, 236}}}};

}  // namespace

Rgb object_colour(std::uint32_t obj_id) {
  const std::uint32_t h = scramble(obj_id);
  const double hue = static_cast<double>(h % 360u);
  // Saturation runs from 0.70 to 0.95 and value from 0.85 to 1, each from its own bits of the
  // hash.
  const double saturation = 0.70 + 0.25 * static_cast<double>((h >> 9) % 16u) / 15.0;
  const double value = 0.85 + 0.15 * static_cast<double>((h >> 13) % 8u) / 7.0;
  return from_hsv(hue, saturation, value);
}

Rgb height_colour(double t) {
  if (!(t > 0.0)) return kHeightRamp.front().colour;  // also NaN
  if (t >= 1.0) return kHeightRamp.back().colour;
  // The search ends because t is below the last stop. For t = 0.325 it finds 0.20 and 0.45, and
  // halfway between them lies (136, 144, 104).
  std::size_t i = 1;
  while (kHeightRamp[i].at < t) ++i;
  const Stop& lo = kHeightRamp[i - 1];
  const Stop& hi = kHeightRamp[i];
  return mix(lo.colour, hi.colour, (t - lo.at) / (hi.at - lo.at));
}

Rgb shaded(Rgb c, double shade) {
  // A channel of 100 becomes 80 at shade 0.8 and 131 at 1.2.
  const auto one = [shade](std::uint8_t x) { return channel(shaded_channel<double>(x, shade)); };
  return {one(c.r), one(c.g), one(c.b)};
}

Rgb mix(Rgb a, Rgb b, double amount) {
  // The subtraction is done in int, so it may go negative when `b` is darker.
  const auto one = [amount](std::uint8_t x, std::uint8_t y) { return channel(x + (y - x) * amount); };
  return {one(a.r, b.r), one(a.g, b.g), one(a.b, b.b)};
}

HeightColourTable::HeightColourTable() {
  for (int i = 0; i < kPlaces; ++i) {
    // Dividing by kPlaces - 1 puts the first and last places exactly on the ramp's ends, matching
    // the scaling in place().
    const Rgb c = height_colour(static_cast<double>(i) / (kPlaces - 1));
    const auto at = static_cast<std::size_t>(i);
    red_[at] = c.r;
    green_[at] = c.g;
    blue_[at] = c.b;
  }
}

}  // namespace marrowvale::draw
