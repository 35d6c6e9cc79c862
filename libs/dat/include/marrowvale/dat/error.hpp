#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "marrowvale/common/error.hpp"
#include "marrowvale/dat/binread.hpp"
#include "marrowvale/dat/io_error.hpp"

namespace marrowvale {

// The archive reader's error. Variants in their fixed order; each owns its payload.
class [[nodiscard]] DatError {
 public:
  struct Io { IoError source; };
  struct BinRead { BinError error; };
  struct NotFound { std::uint32_t id; };
  struct DuplicateId { std::uint32_t id; };
  struct DuplicateNamespacedId { std::string name_space; std::uint32_t file_id; };
  struct InvalidMagic { std::string message; };
  struct UnsupportedVersion { std::uint32_t version; };
  struct InvalidNamespace { std::string message; };
  struct Corruption { std::string message; };
  struct DecompressionFailed { std::uint32_t id; };
  struct PathError { std::filesystem::path path; IoError source; };
  struct Other { std::string message; };

  using Value = std::variant<Io, BinRead, NotFound, DuplicateId, DuplicateNamespacedId, InvalidMagic,
                             UnsupportedVersion, InvalidNamespace, Corruption, DecompressionFailed,
                             PathError, Other>;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  DatError(V&& v) : value_(std::forward<V>(v)) {}  // NOLINT: variants convert implicitly

  // The two conversions by which readers produce their errors.
  DatError(IoError e) : value_(Io{std::move(e)}) {}        // NOLINT
  DatError(BinError e) : value_(BinRead{std::move(e)}) {}  // NOLINT

  const Value& value() const { return value_; }
  template <class V>
  const V* get() const { return std::get_if<V>(&value_); }
  std::size_t index() const { return value_.index(); }

  // Whether the operating system failed a read (an error number from the system call), as
  // against a record the archive does not hold or bytes that are damaged. Only this says nothing
  // about the archive: the same fetch may succeed later, so it must not be taken for absence.
  bool is_os_failure() const;

  // Display text, e.g. "File ID 13000000 not found in provider".
  std::string to_string() const;
  // The error this one wraps, rendered: Io and PathError their I/O error, BinRead the field
  // reader's error; nothing for the other variants.
  std::optional<std::string> cause() const;
  // Debug form naming the variant, e.g. "NotFound(13000000)".
  std::string debug() const;

 private:
  Value value_;
};

template <class T>
using DatResult = Checked<T, DatError>;

// The error as the libraries report it: its display text followed by its cause. A record the
// archive does not hold is not-found; an operating-system failure keeps its error number's kind;
// an archive that ends early or does not decode is damaged.
Error to_error(const DatError& e);

}  // namespace marrowvale
