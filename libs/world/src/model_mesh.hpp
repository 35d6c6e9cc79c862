#pragma once

// The model rule of mesh.hpp over decoded records, with no archive in sight: the World fetches,
// this assembles.

#include <cstdint>
#include <functional>

#include "marrowvale/common/error.hpp"
#include "marrowvale/dat/gfx_obj.hpp"
#include "marrowvale/dat/setup_model.hpp"
#include "marrowvale/world/mesh.hpp"

namespace marrowvale {

// A graphics object's drawing polygons as triangles.
ModelMesh gfx_obj_mesh(const GfxObj& gfx);

// A setup's parts, each fetched through `part` (which answers a decoded graphics object, or an
// error of kind not-found or damaged for a part to leave out; any other kind ends the assembly),
// moved into the setup's resting pose.
Result<ModelMesh> setup_mesh(const SetupModel& setup, const std::function<Result<const GfxObj*>(std::uint32_t)>& part);

}  // namespace marrowvale
