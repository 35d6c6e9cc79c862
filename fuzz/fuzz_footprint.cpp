// The footprint shortcut against the plain box: a model's box computed from its few bounding
// vertices must equal the box of every vertex, for any vertex bits (NaN, infinities, subnormals,
// huge values, repeated points) and any angle, scale and offset. Equal means the same value; a
// zero bound may differ in sign only.

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "marrowvale/stravik/engine.hpp"
#include "support.hpp"

using namespace marrowvale;

namespace {

float any_float(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return std::bit_cast<float>(in.ConsumeIntegral<std::uint32_t>());
    // Close neighbours of a few values, so that rounding decides which vertex is extreme.
    case 1: return std::bit_cast<float>(0x3F800000u + in.ConsumeIntegralInRange<std::uint32_t>(0, 16));
    case 2: return std::bit_cast<float>(0xC1200000u + in.ConsumeIntegralInRange<std::uint32_t>(0, 16));
    default: return static_cast<float>(in.ConsumeIntegralInRange<int>(-4000, 4000)) / 64.0f;
  }
}

bool same(float got, float want) {
  if (want == 0.0f) return got == 0.0f;
  return std::bit_cast<std::uint32_t>(got) == std::bit_cast<std::uint32_t>(want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<Vector3> vertices(in.ConsumeIntegralInRange<std::size_t>(0, 64));
  for (Vector3& v : vertices) v = {any_float(in), any_float(in), 0.0f};
  const MeshFootprint footprint(vertices);
  fuzz::check(footprint.bounding_count() <= vertices.size(), "more bounding vertices than vertices");
  while (in.remaining_bytes() > 0) {
    const float sn = any_float(in);
    const float cs = any_float(in);
    const float scale = any_float(in);
    const float x = any_float(in);
    const float y = any_float(in);
    const FootprintBox got = footprint.box(sn, cs, scale, x, y);
    const FootprintBox want = rotated_box(vertices, sn, cs, scale, x, y);
    fuzz::check(same(got.min_x, want.min_x) && same(got.min_y, want.min_y) && same(got.max_x, want.max_x) &&
                    same(got.max_y, want.max_y),
                "the bounding vertices give another box");
  }
  return 0;
}
