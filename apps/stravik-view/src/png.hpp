#pragma once

// PNG bytes of a cairo picture, in memory: a tile goes to the network and the cache, never to a file.

#include <cairo.h>

#include <string>

namespace marrowvale::view {

// The same pixels give the same bytes.
std::string encode_png(cairo_surface_t* surface);

}  // namespace marrowvale::view
