#pragma once

#include <string>

namespace marrowvale {

// An I/O failure as the archive reader reports it. Operating-system errors render as
// "<description> (os error <code>)"; an archive that ends early renders as "failed to fill whole buffer".
struct IoError {
  enum class Kind { Os, UnexpectedEof, InvalidInput, Other };

  Kind kind = Kind::Other;
  int os_code = 0;
  std::string message;

  static IoError from_errno(int code);
  static IoError eof();  // "failed to fill whole buffer"
  static IoError other(std::string message);

  std::string to_string() const;
  friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace marrowvale
