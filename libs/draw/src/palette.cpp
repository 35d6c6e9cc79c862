#include "marrowvale/draw/palette.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace marrowvale::draw {

namespace {

// A full-avalanche mix, so that neighbouring ids land far apart on the colour wheel.
std::uint32_t scramble(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

Rgb from_hsv(double hue, double saturation, double value) {
  using detail::channel;
  const double c = value * saturation;
  const double h = std::fmod(hue, 360.0) / 60.0;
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

}  // namespace

Rgb object_colour(std::uint32_t obj_id) {
  const std::uint32_t h = scramble(obj_id);
  const double hue = static_cast<double>(h % 360u);
  const double saturation = 0.70 + 0.25 * static_cast<double>((h >> 9) % 16u) / 15.0;
  const double value = 0.85 + 0.15 * static_cast<double>((h >> 13) % 8u) / 7.0;
  return from_hsv(hue, saturation, value);
}

}  // namespace marrowvale::draw
