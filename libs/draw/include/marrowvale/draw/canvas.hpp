#pragma once

// A picture being drawn: one cairo image surface with its drawing context, opaque RGB pixels that
// layers may also set directly, and PNG output. Plus the two transforms from the game's ground to
// the picture, so that north-up and the scale live in one place each.

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "marrowvale/common/error.hpp"
#include "marrowvale/world/world.hpp"
#include "marrowvale/draw/palette.hpp"

namespace marrowvale::draw {

inline constexpr double kLandblockMetres = marrowvale::kLandblockMetres;

struct PixelPoint {
  double col = 0;
  double row = 0;
};

// A landblock on a picture: point (x, y) of the landblock at column floor(col0 + x·s) and row
// floor(row0 + (192 − y)·s), so north is up and x grows to the right. A landblock picture has its
// landblock's north-west corner at (0, 0); a map tile puts it wherever the tile's view of the
// world does, at any scale, and the canvas clips what falls outside.
struct MapTransform {
  double px_per_metre = 4;
  double col0 = 0;
  double row0 = 0;

  PixelPoint world_to_pixel(double x, double y) const {
    return {col0 + x * px_per_metre, row0 + (kLandblockMetres - y) * px_per_metre};
  }
  double pixels(double metres) const { return metres * px_per_metre; }
  // The map square's side in pixels.
  int map_px() const { return static_cast<int>(kLandblockMetres * px_per_metre); }
};

// world.png: landblock (x, y) is the tile at column x·t and row (254 − y)·t, north up.
struct WorldTransform {
  int tile_px = 4;
  static constexpr int kTiles = kWorldLandblocksPerSide;
  // Whether `landblock` has a tile: x and y both below 0xFF.
  static constexpr bool on_grid(std::uint16_t landblock) {
    return (landblock >> 8) < kTiles && (landblock & 0xFF) < kTiles;
  }

  PixelPoint tile_origin(std::uint16_t landblock) const {
    return {static_cast<double>((landblock >> 8) * tile_px), static_cast<double>((254 - (landblock & 0xFF)) * tile_px)};
  }
  int side_px() const { return kTiles * tile_px; }
};

class Canvas {
 public:
  // An opaque white `width` × `height` picture.
  static Result<Canvas> create(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  cairo_t* cr() const { return cr_.get(); }

  // Direct pixel writes go between begin_pixels() and end_pixels(), with no cairo drawing in
  // between; cairo's own pending drawing is flushed first and told of the change after.
  void begin_pixels();
  void put(int col, int row, Rgb c) { pixels_[static_cast<std::size_t>(row) * stride_ + col] = pack(c); }
  Rgb at(int col, int row) const { return unpack(pixels_[static_cast<std::size_t>(row) * stride_ + col]); }
  // Row `row`'s pixels as 0xFFRRGGBB words, for painters that fill whole rows.
  std::uint32_t* row_pixels(int row) { return pixels_ + static_cast<std::size_t>(row) * stride_; }
  void end_pixels();

  // Writes the picture as PNG to `path` (created or truncated). Fails with "write {path}" caused
  // by the operating system's or cairo's complaint.
  Result<void> write_png(const std::filesystem::path& path) const;

 private:
  struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  };
  struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
  };
  static std::uint32_t pack(Rgb c) { return 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b; }
  static Rgb unpack(std::uint32_t p) {
    return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)};
  }

  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface_;
  std::unique_ptr<cairo_t, ContextDeleter> cr_;
  int width_ = 0;
  int height_ = 0;
  std::uint32_t* pixels_ = nullptr;
  std::size_t stride_ = 0;  // in pixels
};

// Sets cairo's source colour, with `alpha` from 0 to 1.
void set_colour(cairo_t* cr, Rgb c, double alpha = 1.0);

}  // namespace marrowvale::draw
