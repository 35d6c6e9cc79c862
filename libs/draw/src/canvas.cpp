#include "marrowvale/draw/canvas.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace marrowvale::draw {

Result<Canvas> Canvas::create(int width, int height) {
  Canvas canvas;
  canvas.surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (const cairo_status_t s = cairo_surface_status(canvas.surface_.get()); s != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(Error(cairo_status_to_string(s)).context(fmt::format("create a {}×{} picture", width, height)));
  }
  canvas.cr_.reset(cairo_create(canvas.surface_.get()));
  canvas.width_ = width;
  canvas.height_ = height;
  canvas.pixels_ = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(canvas.surface_.get()));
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
    const ssize_t put = ::write(sink->fd, data, length);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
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
  const auto fail = [&](std::string why) {
    return std::unexpected(Error(std::move(why)).context(fmt::format("write {}", path.native())));
  };
  PngSink sink{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), 0};
  if (sink.fd < 0) return fail(std::strerror(errno));
  cairo_surface_flush(surface_.get());
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface_.get(), write_to_fd, &sink);
  const int close_error = ::close(sink.fd) == 0 ? 0 : errno;
  if (status != CAIRO_STATUS_SUCCESS) return fail(sink.error != 0 ? std::strerror(sink.error) : cairo_status_to_string(status));
  if (close_error != 0) return fail(std::strerror(close_error));
  return {};
}

void set_colour(cairo_t* cr, Rgb c, double alpha) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

}  // namespace marrowvale::draw
