#pragma once

// Models a renderer can draw and a person can judge (--shaped-models): trees, bushes, rocks, an
// arrow and houses. Every graphics object is one closed convex solid of flat faces; each face is a
// drawing polygon whose corners run counter-clockwise seen from outside, with corners of its own
// carrying the face's unit normal (flat shading), one-sided, its surface an index into the
// object's short list. Sizes are real ones in metres and every model stands on its origin, so the
// vertices' horizontal extremes are the footprint the bake tests against.

#include <cstdint>
#include <vector>

#include "marrowvale/dat/gfx_obj.hpp"
#include "marrowvale/dat/setup_model.hpp"

namespace marrowvale::synth {

struct ShapedModels {
  std::vector<GfxObj> graphics;
  // Each part's frame of the resting pose is stored under placement key 0.
  std::vector<SetupModel> setups;
  std::vector<std::uint32_t> houses;
  // What the landblocks' static objects are drawn from: trees, bushes, rocks and the arrow.
  std::vector<std::uint32_t> objects;
};

// The same for every seed's shapes' ids (ids.hpp); sizes and proportions come from `seed`.
ShapedModels make_shaped_models(std::uint64_t seed);

}  // namespace marrowvale::synth
