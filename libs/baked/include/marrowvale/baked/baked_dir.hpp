#pragma once

// Reading a baked directory back: which landblocks it holds, their sidecars, and each placement
// file line by line (the manifest: manifest.hpp). A baked directory is outside input, so nothing here trusts it: files that
// are not regular files are refused without being read, files are streamed through a bounded
// buffer, and a line is accepted only in the exact form the bake writes it.
//
// Threads: the free functions may be called from any number of threads at once; a
// PlacementFileReader belongs to one thread at a time (open one per file and thread).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marrowvale/common/error.hpp"
#include "marrowvale/baked/format.hpp"
#include "marrowvale/baked/manifest.hpp"
#include "marrowvale/stravik/bake_mode.hpp"
#include "marrowvale/stravik/placement.hpp"

namespace marrowvale {

// What a baked directory holds of one landblock, by file name alone.
struct LandblockFiles {
  std::uint16_t landblock = 0;
  bool placement = false;
  bool sidecar = false;
  friend bool operator==(const LandblockFiles&, const LandblockFiles&) = default;
};

// Every landblock with a placement file or a sidecar in `dir`, in ascending order. Whether each is
// a regular file is for its reader to find out. Messages name the directory as `name`.
Result<std::vector<LandblockFiles>> list_baked_dir(const std::filesystem::path& dir,
                                                   std::string_view name = "baked directory");

// Landblocks with a placement file in `dir`, in ascending order.
Result<std::vector<std::uint16_t>> list_placement_files(const std::filesystem::path& dir);

// Whether a bake holds `dir`'s lock (OutDirLock) right now, that is, is writing it. Tested without
// taking any lock, so that a reader never turns a bake starting meanwhile away.
bool is_being_written(const std::filesystem::path& dir);

// The digest a sidecar records: exactly 64 lower-case hexadecimal digits and a line feed. Fails
// (damaged) with what is wrong; a file that is not a regular file is refused (invalid-argument)
// without being read.
Result<std::string> read_sidecar(const std::filesystem::path& path);

// One placement line without its line feed, parsed as JSON and then held to the bake's own form:
// the twelve keys in order and nothing else, no blanks or escapes, `obj_id` as "0x" and eight
// upper-case digits, every float with exactly six decimals, cell indexes 0..8, the template index
// a plain decimal of 32 bits. The error says what is wrong.
std::expected<SceneryPlacement, std::string> parse_placement_line(std::string_view line);

// Streams one placement file through a fixed buffer.
class PlacementFileReader {
 public:
  // Refuses (invalid-argument) what is not a regular file (a directory, a FIFO, a device, a link
  // to one) without reading from it or waiting on it; not-found when there is nothing.
  static Result<PlacementFileReader> open(const std::filesystem::path& path);

  PlacementFileReader(PlacementFileReader&&) noexcept;
  PlacementFileReader& operator=(PlacementFileReader&&) noexcept;
  ~PlacementFileReader();

  // The next line without its line feed, valid until the next call; nothing at the end of the
  // file. Fails (damaged) as "line {n}: …" on a line longer than any placement line or a last
  // line without its line feed, or with the operating system's error when reading fails.
  Result<std::optional<std::string_view>> next_line();
  // The next line as a placement; fails (damaged) as "line {n}: …" when it is not one.
  Result<std::optional<SceneryPlacement>> next();
  // The next line, without its line feed, once it has passed the same checks as `next`, for a
  // caller that needs the line's bytes rather than its values.
  Result<std::optional<std::string_view>> next_checked_line();
  // The number of the line last returned, from 1.
  std::uint64_t line_number() const;
  // Every byte read from the file from now on is shown to `observer` in file order, so that a
  // caller can hash the file in the same pass.
  void observe(std::function<void(std::span<const char>)> observer);

 private:
  struct State;
  explicit PlacementFileReader(std::unique_ptr<State> state);
  Result<std::optional<std::string_view>> next_checked_line(SceneryPlacement* out);
  std::unique_ptr<State> state_;
};

}  // namespace marrowvale
