#pragma once

// The pieces of the bake run that its tests reach besides the public run header.

#include <span>
#include <vector>

#include "marrowvale/bake/run.hpp"
#include "marrowvale/dat/landblock.hpp"
#include "marrowvale/stravik/engine.hpp"

namespace marrowvale {

// The ground rectangle of every building whose model has a footprint, in building order. Only the
// heading (rotation about the vertical axis) of a building's frame is applied.
std::vector<FootprintBox> building_footprints(std::span<const BuildInfo> buildings, SceneryLookups& lookups);

}  // namespace marrowvale
