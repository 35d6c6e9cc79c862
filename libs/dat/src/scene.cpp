/*
 * Decodes a scene as an id and a counted list of objects, with word_a and word_b of each object
 * kept as raw bytes.
 */
#include "marrowvale/dat/scene.hpp"

#include <utility>

namespace marrowvale {

BinResult<ObjectDesc> ObjectDesc::unpack(Cursor& c) {
  ObjectDesc v;
  Fields f(c);
  f("obj_id", v.obj_id) && f("frame", v.frame) && f("frequency", v.frequency) &&
      f("displace_x", v.displace_x) && f("displace_y", v.displace_y) && f("min_scale", v.min_scale) &&
      f("max_scale", v.max_scale) && f("max_rotation", v.max_rotation) && f("min_slope", v.min_slope) &&
      f("max_slope", v.max_slope) && f.with("word_a", v.word_a, read_raw<4>) &&
      f.with("word_b", v.word_b, read_raw<4>) && f("external_id", v.external_id);
  return f.finish(std::move(v));
}

BinResult<Scene> Scene::unpack(Cursor& c) {
  Scene v;
  std::uint32_t count = 0;
  Fields f(c);
  // The count is not kept in the Scene; afterwards only the size of `objects` tells it.
  f("id", v.id) && f("count", count) && f.count("objects", v.objects, count);
  return f.finish(std::move(v));
}

}  // namespace marrowvale
