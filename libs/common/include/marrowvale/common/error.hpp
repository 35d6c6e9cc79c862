#pragma once

// The libraries' error: a kind that code can switch on and a message chain for people, outermost
// first. Each step adds one line of context ("open {path}", "parse CellLandblock 0x…") in front of
// the error it received; the kind stays the one the failure was first given.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marrowvale {

// One rule for every library of the project:
enum class ErrorKind {
  NotFound,         // a directory, archive, record, manifest or placement file that is not there
  Damaged,          // an archive that is truncated or does not decode; a manifest, sidecar or
                    // placement line that breaks the format
  Io,               // the system failing a read or write of something that is there (EIO, ENOSPC,
                    // EACCES, …)
  Refused,          // a modded archive directory, a directory of another bake, a held lock
  InvalidArgument,  // a file where a directory is due or the reverse; a bad landblock id or option
};

// "not-found", "damaged", "io", "refused", "invalid-argument".
std::string_view to_string(ErrorKind kind);

// The kind an operating-system error number means: ENOENT not-found, ENOTDIR and EISDIR
// invalid-argument, everything else io.
ErrorKind kind_of_errno(int code);

// The operating system's text for an error number: "No such file or directory (os error 2)".
std::string os_error_text(int code);

class [[nodiscard]] Error {
 public:
  Error(ErrorKind kind, std::string message) : kind_(kind) { chain_.push_back(std::move(message)); }

  // Returns this error with `message` as its new outermost line.
  Error context(std::string message) &&;

  ErrorKind kind() const { return kind_; }
  // The error number of an operating-system failure (os_error), 0 for any other error.
  int os_code() const { return os_code_; }
  const std::vector<std::string>& chain() const { return chain_; }
  const std::string& message() const { return chain_.front(); }
  // The chain from step `first` on, outermost first, joined by ": ", as a problem list or a JSON
  // error quotes it.
  std::string joined(std::size_t first = 0) const;

  // "Error: {outermost}" then, with causes, an empty line, "Caused by:" and the causes:
  // four-space indented for one cause, numbered "{index:>5}: " for two or more; continuation
  // lines of a multi-line cause are indented to the column of its text.
  std::string report() const;

  // Appends `cause` as the innermost line, for an error that carries a wrapped one's text.
  Error caused_by(std::string cause) &&;

 private:
  friend Error os_error(int code);
  ErrorKind kind_;
  int os_code_ = 0;
  std::vector<std::string> chain_;
};

// An operating-system failure: its text (os_error_text), its kind (kind_of_errno) and its number.
Error os_error(int code);

// std::expected that a caller cannot drop unseen: a result nobody looks at is a failure nobody
// hears of. Everything else is std::expected's own.
template <class T, class E>
class [[nodiscard]] Checked : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  Checked() = default;
  Checked(const std::expected<T, E>& other) : std::expected<T, E>(other) {}
  Checked(std::expected<T, E>&& other) : std::expected<T, E>(std::move(other)) {}
};

template <class T>
using Result = Checked<T, Error>;

}  // namespace marrowvale
