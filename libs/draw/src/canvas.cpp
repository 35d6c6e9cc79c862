/*
 * Keeps one cairo image surface that takes both cairo's own drawing and direct 32-bit pixel writes
 * into the same memory. create() makes the surface and keeps a raw pointer and row stride into it,
 * for use between begin_pixels() and end_pixels(). write_png() has cairo encode the surface and
 * pass the bytes to write_to_fd(), which fills a temporary file.
 */
#include "marrowvale/draw/canvas.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "marrowvale/common/files.hpp"

namespace marrowvale::draw {

Result<Canvas> Canvas::create(int width, int height) {
  Canvas canvas;
  canvas.surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  // cairo reports a failed creation through the surface's status, not a null pointer, so a size it
  // refuses is caught here before the pixels are touched.
  if (const cairo_status_t s = cairo_surface_status(canvas.surface_.get()); s != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(Error(ErrorKind::Io, cairo_status_to_string(s)).context(fmt::format("create a {}×{} picture", width, height)));
  }
  canvas.cr_.reset(cairo_create(canvas.surface_.get()));
  canvas.width_ = width;
  canvas.height_ = height;
  canvas.pixels_ = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(canvas.surface_.get()));
  // cairo gives the stride in bytes and may pad rows, so stepping down a row uses this count of
  // 4-byte pixels, not the width.
  canvas.stride_ = static_cast<std::size_t>(cairo_image_surface_get_stride(canvas.surface_.get())) / 4;
  cairo_set_source_rgb(canvas.cr(), 1, 1, 1);
  cairo_paint(canvas.cr());
  return canvas;
}

void Canvas::begin_pixels() { cairo_surface_flush(surface_.get()); }
void Canvas::end_pixels() { cairo_surface_mark_dirty(surface_.get()); }

namespace {

struct PngSink {
  int fd = -1;
  int error = 0;
};

cairo_status_t write_to_fd(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<PngSink*>(closure);
  while (length > 0) {
    // write() may take fewer bytes than offered: of 8192 it may accept 4096, and the loop then
    // offers the rest.
    const ssize_t put = ::write(sink->fd, data, length);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      // cairo passes on only its own status, so errno is kept for the message.
      sink->error = errno;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += put;
    length -= static_cast<unsigned int>(put);
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Result<void> Canvas::write_png(const std::filesystem::path& path) const {
  // The picture is written under a name of its own and renamed over `path`, so whatever was planted
  // at `path` (a link, a FIFO) is replaced, never written through, and no reader sees half a PNG.
  const auto fail = [&](std::string why) {
    return std::unexpected(Error(ErrorKind::Io, std::move(why)).context(fmt::format("write {}", path.native())));
  };
  auto created = create_temp_beside(path);
  if (!created) return fail(std::strerror(created.error().os_code()));
  auto& [fd, temp] = *created;
  PngSink sink{fd, 0};
  cairo_surface_flush(surface_.get());
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface_.get(), write_to_fd, &sink);
  // Some file systems report a failed write only on close, so this result is checked before the
  // rename.
  const int close_error = ::close(fd) == 0 ? 0 : errno;
  std::string error;
  if (status != CAIRO_STATUS_SUCCESS) {
    error = sink.error != 0 ? std::strerror(sink.error) : cairo_status_to_string(status);
  } else if (close_error != 0) {
    error = std::strerror(close_error);
  } else if (::rename(temp.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
  }
  if (!error.empty()) {
    ::unlink(temp.c_str());
    return fail(std::move(error));
  }
  return {};
}

void set_colour(cairo_t* cr, Rgb c, double alpha) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

}  // namespace marrowvale::draw
