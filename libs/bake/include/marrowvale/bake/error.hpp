#pragma once

// The command's error: a message chain, outermost first. Each step adds one line of context
// ("open {path}", "parse CellLandblock 0x…") in front of the error it received.

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "marrowvale/dat/error.hpp"

namespace marrowvale {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }
  // A DatError becomes its display text followed by its cause, as the archive reader reports it.
  static Error from(const DatError& e);

  // Returns this error with `message` as its new outermost line.
  Error context(std::string message) &&;

  const std::vector<std::string>& chain() const { return chain_; }
  const std::string& message() const { return chain_.front(); }

  // "Error: {outermost}" then, with causes, an empty line, "Caused by:" and the causes:
  // four-space indented for one cause, numbered "{index:>5}: " for two or more; continuation
  // lines of a multi-line cause are indented to the column of its text.
  std::string report() const;

 private:
  std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace marrowvale
