#include "png.hpp"

#include <libdeflate.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace marrowvale::view {

namespace {

// Tiles are drawn once and then cached, but the first drawing is what a user waits for. libpng
// compresses through zlib, which spent more time on a tile of rough ground than drawing it did;
// libdeflate's fastest level compresses the same rows two to three times as fast and a little
// smaller, so libpng writes the chunks around the image data and libdeflate compresses it.
constexpr int kDeflateLevel = 1;

// Each row is filtered by what suits it, decided from its pixels alone so that the bytes stay a
// pure function of the picture: a row where most pixels repeat their left neighbour (flat ground,
// a disc's inside) goes unfiltered, where libdeflate finds long matches fast; any other row
// (shaded slopes) is filtered against the row above ("up"), whose small differences compress
// well. Either alone costs up to half again as much time on the tiles that suit the other.
constexpr png_byte kFilterNone = 0;
constexpr png_byte kFilterUp = 2;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per thread that encodes: made once, since it holds its hash tables.
libdeflate_compressor* compressor() {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(libdeflate_alloc_compressor(kDeflateLevel));
  return c.get();
}

void append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void no_flush(png_structp) {}

// The image data as PNG filters it: each row a filter byte, then its RGB bytes, unchanged or each
// less the byte above it.
std::unique_ptr<png_byte[]> filtered_rows(cairo_surface_t* surface, std::size_t& size) {
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const std::size_t row_bytes = 1 + static_cast<std::size_t>(width) * 3;
  size = row_bytes * static_cast<std::size_t>(height);
  auto out = std::make_unique_for_overwrite<png_byte[]>(size);
  std::vector<png_byte> above(row_bytes - 1, 0);
  std::vector<png_byte> here(row_bytes - 1);
  for (int r = 0; r < height; ++r) {
    int repeats = 0;
    std::uint32_t left = 0;
    for (int c = 0; c < width; ++c) {
      std::uint32_t p = 0;
      std::memcpy(&p, data + static_cast<std::ptrdiff_t>(r) * stride + c * 4, 4);
      p &= 0xFFFFFFu;
      repeats += c > 0 && p == left ? 1 : 0;
      left = p;
      png_byte* rgb = &here[static_cast<std::size_t>(c) * 3];
      rgb[0] = static_cast<png_byte>(p >> 16);
      rgb[1] = static_cast<png_byte>(p >> 8);
      rgb[2] = static_cast<png_byte>(p);
    }
    png_byte* row = &out[row_bytes * static_cast<std::size_t>(r)];
    if (2 * repeats > width) {
      row[0] = kFilterNone;
      std::memcpy(row + 1, here.data(), here.size());
    } else {
      row[0] = kFilterUp;
      for (std::size_t i = 0; i < here.size(); ++i) row[1 + i] = static_cast<png_byte>(here[i] - above[i]);
    }
    std::swap(above, here);
  }
  return out;
}

}  // namespace

std::string encode_png(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  std::size_t rows_size = 0;
  const std::unique_ptr<png_byte[]> rows = filtered_rows(surface, rows_size);
  libdeflate_compressor* deflate = compressor();
  if (deflate == nullptr) return {};
  const std::size_t bound = libdeflate_zlib_compress_bound(deflate, rows_size);
  const auto idat = std::make_unique_for_overwrite<png_byte[]>(bound);
  const std::size_t idat_size = libdeflate_zlib_compress(deflate, rows.get(), rows_size, idat.get(), bound);
  if (idat_size == 0) return {};

  // Signature, header chunk, one data chunk and the end chunk: reserved at once, since a tile
  // stays in the cache as long as it is kept and appending would leave it up to twice its size.
  std::string out;
  out.reserve(8 + 25 + (12 + idat_size) + 12);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append, no_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(cairo_image_surface_get_width(surface)),
               static_cast<png_uint_32>(cairo_image_surface_get_height(surface)), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), idat.get(), idat_size);
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace marrowvale::view
