/*
 * Builds and renders parse errors, and moves the cursor with bounds and overflow checks. An error
 * keeps one position and cause, while `add_frame` appends context that `to_string` prints below it
 * in the order added.
 */
#include "marrowvale/dat/binread.hpp"

#include <limits>

#include <fmt/format.h>

namespace marrowvale {

BinError BinError::eof(std::uint64_t pos) { return io(pos, IoError::eof()); }

BinError BinError::not_enough_bytes(std::uint64_t pos) {
  return io(pos, IoError{IoError::Kind::UnexpectedEof, 0, "not enough bytes in reader"});
}

BinError BinError::io(std::uint64_t pos, IoError error) {
  BinError e;
  e.kind_ = Kind::Io;
  e.pos_ = pos;
  e.io_ = std::move(error);
  return e;
}

BinError BinError::custom(std::uint64_t pos, std::string message) {
  BinError e;
  e.kind_ = Kind::Custom;
  e.pos_ = pos;
  e.message_ = std::move(message);
  return e;
}

// Goes through `custom` to fill the text, then changes the kind; `message()` still returns that
// text because only `Io` reads `io_`.
BinError BinError::assertion(std::uint64_t pos, std::string message) {
  BinError e = custom(pos, std::move(message));
  e.kind_ = Kind::Assert;
  return e;
}

std::string BinError::message() const { return kind_ == Kind::Io ? io_.to_string() : message_; }

std::vector<std::string> BinError::frame_messages() const {
  std::vector<std::string> out;
  out.reserve(frames_.size());
  for (const auto& f : frames_) out.push_back(f.message);
  return out;
}

BinError& BinError::add_frame(std::string_view type, std::string_view field, std::uint64_t pos) {
  frames_.push_back({fmt::format("While parsing field '{}' in {}", field, type), pos});
  return *this;
}

std::string BinError::to_string() const {
  std::string out = fmt::format("{} at 0x{:X}", message(), pos_);
  for (const auto& f : frames_) out += fmt::format("\n{} at 0x{:X}", f.message, f.pos);
  return out;
}

BinResult<std::span<const std::uint8_t>> Cursor::bytes(std::uint64_t n) {
  if (remaining() < n) {
    // A short read uses up the rest: with 10 bytes, position 8 and a request for 4, the cursor and
    // the error both land on 10. The maximum keeps a cursor already beyond the end from moving
    // back.
    pos_ = std::max<std::uint64_t>(pos_, data_.size());
    return std::unexpected(BinError::not_enough_bytes(pos_));
  }
  auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

BinResult<void> Cursor::align(std::uint64_t alignment) {
  if (alignment <= 1) return {};
  const std::uint64_t rem = pos_ % alignment;
  if (rem == 0) return {};
  const std::uint64_t step = alignment - rem;
  if (pos_ > std::numeric_limits<std::uint64_t>::max() - step) {
    return std::unexpected(BinError::io(
        pos_, IoError{IoError::Kind::InvalidInput, 0, "invalid seek to a negative or overflowing position"}));
  }
  // Position 5 aligned to 4 gives remainder 1, step 3 and position 8. The data's end is not
  // checked here, so the cursor may pass it.
  pos_ += step;
  return {};
}

}  // namespace marrowvale
