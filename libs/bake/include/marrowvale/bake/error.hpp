#pragma once

// The run library's error: a kind that code can switch on and a message chain for people,
// outermost first. Each step adds one line of context ("open {path}", "parse CellLandblock 0x…")
// in front of the error it received; the kind stays the one the failure was first given.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "marrowvale/dat/error.hpp"

namespace marrowvale {

enum class ErrorKind {
  NotFound,         // a file, directory or record that should be there is not
  Damaged,          // a record, archive or baked file is there but cannot be read as what it claims to be
  Io,               // the operating system refused a read, a write or a listing
  Refused,          // the pre-flight refused the archive directory (not retail-clean, or other archives)
  InvalidArgument,  // a value the caller passed is not acceptable
};

// "not-found", "damaged", "io", "refused", "invalid-argument".
std::string_view to_string(ErrorKind kind);

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Io) : kind_(kind) {
    chain_.push_back(std::move(message));
  }
  Error(ErrorKind kind, std::string message) : Error(std::move(message), kind) {}
  // A DatError becomes its display text followed by its cause, as the archive reader reports it;
  // a record the archive does not hold is NotFound, an operating-system failure Io, the rest Damaged.
  static Error from(const DatError& e);

  // Returns this error with `message` as its new outermost line.
  Error context(std::string message) &&;

  ErrorKind kind() const { return kind_; }
  const std::vector<std::string>& chain() const { return chain_; }
  const std::string& message() const { return chain_.front(); }
  // The chain from step `first` on, outermost first, joined by ": ", as a problem list or a JSON
  // error quotes it.
  std::string joined(std::size_t first = 0) const;

  // "Error: {outermost}" then, with causes, an empty line, "Caused by:" and the causes:
  // four-space indented for one cause, numbered "{index:>5}: " for two or more; continuation
  // lines of a multi-line cause are indented to the column of its text.
  std::string report() const;

 private:
  ErrorKind kind_;
  std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace marrowvale
