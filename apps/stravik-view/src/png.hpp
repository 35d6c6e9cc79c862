#pragma once

// PNG bytes of a cairo picture, in memory: a tile goes to the network and the cache, never to a file.

#include <cairo.h>

#include <string>

namespace marrowvale::view {

// An opaque RGB PNG of the picture; the same pixels give the same bytes. Empty when libpng fails
// (it runs out of memory).
std::string encode_png(cairo_surface_t* surface);

}  // namespace marrowvale::view
