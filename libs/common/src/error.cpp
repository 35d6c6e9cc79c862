/*
 * Builds errors from operating-system error numbers and renders their message chain as text. The
 * chain runs from the outermost message to the innermost cause: os_error starts it with one text,
 * context puts a message in front and caused_by adds one behind. Rendering only reads the chain,
 * either joined on one line or as a report with causes listed below the error.
 */
#include "marrowvale/common/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace marrowvale {

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "not-found";
    case ErrorKind::Damaged: return "damaged";
    case ErrorKind::Io: return "io";
    case ErrorKind::Refused: return "refused";
    case ErrorKind::InvalidArgument: return "invalid-argument";
  }
  return "io";
}

ErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::NotFound;
    case ENOTDIR:
    case EISDIR: return ErrorKind::InvalidArgument;
    default: return ErrorKind::Io;
  }
}

std::string os_error_text(int code) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, code);
}

Error os_error(int code) {
  Error out(kind_of_errno(code), os_error_text(code));
  out.os_code_ = code;
  return out;
}

// Consumes the error, so a named one must be passed through std::move. A chain {"x"} given context
// "open a" becomes {"open a", "x"}.
Error Error::context(std::string message) && {
  chain_.insert(chain_.begin(), std::move(message));
  return std::move(*this);
}

Error Error::caused_by(std::string cause) && {
  chain_.push_back(std::move(cause));
  return std::move(*this);
}

namespace {
// Appends every line of text with a newline: the first after first_prefix, later ones after indent
// spaces. Empty text still yields one line holding the prefix.
void append_indented(std::string& out, std::string_view text, std::string_view first_prefix, std::size_t indent) {
  out += first_prefix;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!first) out.append(indent, ' ');
    out += line;
    out += '\n';
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}
}  // namespace

// A first at or past the chain's end gives an empty string.
std::string Error::joined(std::size_t first) const {
  std::string out;
  for (std::size_t i = first; i < chain_.size(); ++i) {
    if (!out.empty()) out += ": ";
    out += chain_[i];
  }
  return out;
}

// Needs a non-empty chain, since front() is read unchecked. A single cause is printed without a
// number.
std::string Error::report() const {
  std::string out = "Error: " + chain_.front() + "\n";
  if (chain_.size() == 1) return out;
  out += "\nCaused by:\n";
  if (chain_.size() == 2) {
    append_indented(out, chain_[1], "    ", 4);
    return out;
  }
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    // Five columns for the number plus ": " make seven, matching the indent, so continuation lines
    // align under the text. Numbering starts at 0 for chain_[1].
    append_indented(out, chain_[i], fmt::format("{:>5}: ", i - 1), 7);
  }
  return out;
}

}  // namespace marrowvale
