#include "marrowvale/dat/io_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace marrowvale {

IoError IoError::from_errno(int code) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return IoError{Kind::Os, code, text};
}

IoError IoError::eof() { return IoError{Kind::UnexpectedEof, 0, "failed to fill whole buffer"}; }

IoError IoError::other(std::string message) { return IoError{Kind::Other, 0, std::move(message)}; }

std::string IoError::to_string() const {
  if (kind == Kind::Os) return fmt::format("{} (os error {})", message, os_code);
  return message;
}

}  // namespace marrowvale
