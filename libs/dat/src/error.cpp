/*
 * Renders the variant held by DatError as text and maps it onto the coarser Error type. to_string
 * and debug visit value_, so an alternative that no lambda accepts fails to compile. cause,
 * kind_of and is_os_failure probe with get and end in a fallback, so a new alternative passes
 * through them silently and must be checked by hand. to_error joins kind, message and optional
 * cause.
 */
#include "marrowvale/dat/error.hpp"

#include <fmt/format.h>

namespace marrowvale {

namespace {
// Inherits from every lambda and pulls in each call operator, so overload resolution picks the
// handler by argument type.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;
}  // namespace

// Ids are padded to eight upper-case hex digits here, so 255 prints as 000000FF, while debug
// prints 255.
std::string DatError::to_string() const {
  return std::visit(
      Overload{
          [](const Io& e) { return fmt::format("IO error: {}", e.source.to_string()); },
          [](const BinRead& e) { return fmt::format("Binary read error: {}", e.error.to_string()); },
          [](const NotFound& e) { return fmt::format("File ID {:08X} not found in provider", e.id); },
          [](const DuplicateId& e) { return fmt::format("Duplicate File ID {:08X} detected", e.id); },
          [](const DuplicateNamespacedId& e) {
            return fmt::format("Duplicate namespaced file {}:{:08X} detected", e.name_space, e.file_id);
          },
          [](const InvalidMagic& e) { return fmt::format("Invalid magic for format: {}", e.message); },
          [](const UnsupportedVersion& e) { return fmt::format("Unsupported version: {}", e.version); },
          [](const InvalidNamespace& e) { return fmt::format("Invalid namespace: {}", e.message); },
          [](const Corruption& e) { return fmt::format("Corruption detected: {}", e.message); },
          [](const DecompressionFailed& e) { return fmt::format("Failed to recover compressed file {:08X}", e.id); },
          [](const PathError& e) {
            return fmt::format("Failed to open file at {}: {}", e.path.string(), e.source.to_string());
          },
          [](const Other& e) { return fmt::format("Other error: {}", e.message); },
      },
      value_);
}

// Gives the wrapped error's own text, without the prefix to_string puts before it; alternatives
// that wrap nothing give nullopt.
std::optional<std::string> DatError::cause() const {
  if (auto* e = get<Io>()) return e->source.to_string();
  if (auto* e = get<BinRead>()) return e->error.to_string();
  if (auto* e = get<PathError>()) return e->source.to_string();
  return std::nullopt;
}

// The {:?} format quotes and escapes strings, and doubled braces print as single ones.
std::string DatError::debug() const {
  return std::visit(
      Overload{
          [](const Io& e) { return fmt::format("Io({:?})", e.source.to_string()); },
          [](const BinRead& e) { return fmt::format("BinRead({:?})", e.error.to_string()); },
          [](const NotFound& e) { return fmt::format("NotFound({})", e.id); },
          [](const DuplicateId& e) { return fmt::format("DuplicateId({})", e.id); },
          [](const DuplicateNamespacedId& e) {
            return fmt::format("DuplicateNamespacedId {{ namespace: {:?}, file_id: {} }}", e.name_space, e.file_id);
          },
          [](const InvalidMagic& e) { return fmt::format("InvalidMagic({:?})", e.message); },
          [](const UnsupportedVersion& e) { return fmt::format("UnsupportedVersion({})", e.version); },
          [](const InvalidNamespace& e) { return fmt::format("InvalidNamespace({:?})", e.message); },
          [](const Corruption& e) { return fmt::format("Corruption({:?})", e.message); },
          [](const DecompressionFailed& e) { return fmt::format("DecompressionFailed({})", e.id); },
          [](const PathError& e) {
            return fmt::format("PathError {{ path: {:?}, source: {:?} }}", e.path.string(), e.source.to_string());
          },
          [](const Other& e) { return fmt::format("Other({:?})", e.message); },
      },
      value_);
}

namespace {

// os_code is looked up only for Os errors; eof and other set it to 0, which is no errno to
// classify.
ErrorKind kind_of(const IoError& io) {
  return io.kind == IoError::Kind::Os ? kind_of_errno(io.os_code) : ErrorKind::Damaged;
}

// A wrapped IoError decides for Io and PathError, so a PathError counts as Damaged unless its
// source is an Os error. Alternatives without a branch here, BinRead included, fall through to
// Damaged.
ErrorKind kind_of(const DatError& e) {
  if (e.get<DatError::NotFound>() != nullptr) return ErrorKind::NotFound;
  if (const auto* io = e.get<DatError::Io>()) return kind_of(io->source);
  if (const auto* path = e.get<DatError::PathError>()) return kind_of(path->source);
  return ErrorKind::Damaged;
}

}  // namespace

// An unexpected end of file wrapped in Io gives false, as its kind is not Os.
bool DatError::is_os_failure() const {
  if (const auto* io = get<Io>()) return io->source.kind == IoError::Kind::Os;
  if (const auto* path = get<PathError>()) return path->source.kind == IoError::Kind::Os;
  return false;
}

Error to_error(const DatError& e) {
  Error out(kind_of(e), e.to_string());
  if (auto cause = e.cause()) return std::move(out).caused_by(std::move(*cause));
  return out;
}

}  // namespace marrowvale
