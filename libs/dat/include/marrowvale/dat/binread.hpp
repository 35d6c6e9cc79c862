#pragma once

// The binary field reader every archive structure and record is read through: one cursor over a
// byte span with typed little-endian reads, and one `Fields` helper that reads a structure field
// by field, attaches "While parsing field '{field}' in {type}" frames and caps reservations taken
// from counts in the data. No reader does its own bounds checks or pointer arithmetic.

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "marrowvale/dat/io_error.hpp"

namespace marrowvale {

struct ContextFrame {
  std::string message;  // "While parsing field '{field}' in {type}"
  std::uint64_t pos = 0;  // stream position where the field began
  friend bool operator==(const ContextFrame&, const ContextFrame&) = default;
};

class BinError {
 public:
  enum class Kind { Io, Custom, Assert };

  static BinError eof(std::uint64_t pos);               // "failed to fill whole buffer"
  static BinError not_enough_bytes(std::uint64_t pos);  // "not enough bytes in reader"
  static BinError io(std::uint64_t pos, IoError error);
  static BinError custom(std::uint64_t pos, std::string message);
  static BinError assertion(std::uint64_t pos, std::string message);

  Kind kind() const { return kind_; }
  std::uint64_t pos() const { return pos_; }
  // The innermost message without position or frames, e.g. "failed to fill whole buffer".
  std::string message() const;
  const IoError& io_error() const { return io_; }
  // Innermost first.
  const std::vector<ContextFrame>& frames() const { return frames_; }
  std::vector<std::string> frame_messages() const;

  BinError& add_frame(std::string_view type, std::string_view field, std::uint64_t pos);

  // One line for the innermost error, then one line per frame, innermost first.
  std::string to_string() const;

 private:
  Kind kind_ = Kind::Io;
  std::uint64_t pos_ = 0;
  IoError io_;
  std::string message_;
  std::vector<ContextFrame> frames_;
};

template <class T>
using BinResult = std::expected<T, BinError>;

class Cursor {
 public:
  Cursor() = default;
  explicit Cursor(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint64_t pos() const { return pos_; }
  void set_pos(std::uint64_t pos) { pos_ = pos; }
  std::size_t size() const { return data_.size(); }
  std::uint64_t remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
  std::span<const std::uint8_t> data() const { return data_; }

  // Little-endian integer or float. On end of data: "failed to fill whole buffer", position unchanged.
  template <class T>
    requires(std::is_arithmetic_v<T>)
  BinResult<T> read() {
    if (remaining() < sizeof(T)) return std::unexpected(BinError::eof(pos_));
    T value;
    std::memcpy(&value, data_.data() + pos_, sizeof(T));
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
      static_assert(sizeof(T) == 0, "big-endian hosts are not supported");
    }
    pos_ += sizeof(T);
    return value;
  }

  // A run of raw bytes. On end of data: "not enough bytes in reader", position at the end.
  BinResult<std::span<const std::uint8_t>> bytes(std::uint64_t n);

  // Moves forward without reading; never fails, even past the end (padding that may be absent).
  // Saturates rather than wrapping, so a huge skip cannot bring the position back into the data.
  void skip(std::uint64_t n) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    pos_ = n > kMax - pos_ ? kMax : pos_ + n;
  }

  // Advances to the next multiple of `alignment` counted from the start of the buffer.
  BinResult<void> align(std::uint64_t alignment);

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t pos_ = 0;
};

// How one value of T is read from the wire. Specialised for primitives here and for every
// structure by its record module; `min_size` bounds reservations taken from counts.
template <class T>
struct Wire;

template <class T>
  requires(std::is_arithmetic_v<T>)
struct Wire<T> {
  static constexpr std::uint64_t min_size = sizeof(T);
  static BinResult<T> read(Cursor& c) { return c.template read<T>(); }
};

template <class T, std::size_t N>
struct Wire<std::array<T, N>> {
  static constexpr std::uint64_t min_size = Wire<T>::min_size * N;
  static BinResult<std::array<T, N>> read(Cursor& c) {
    std::array<T, N> out{};
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      auto raw = c.bytes(N);
      if (!raw) return std::unexpected(std::move(raw).error());
      std::copy(raw->begin(), raw->end(), out.begin());
    } else {
      for (auto& v : out) {
        auto r = Wire<T>::read(c);
        if (!r) return std::unexpected(std::move(r).error());
        v = std::move(*r);
      }
    }
    return out;
  }
};

// How many elements a reservation from a count of `n` may take: never more than the remaining
// bytes could hold, so a damaged count cannot exhaust memory.
inline std::uint64_t capped_count(const Cursor& c, std::uint64_t n, std::uint64_t min_size) {
  return std::min<std::uint64_t>(n, c.remaining() / std::max<std::uint64_t>(min_size, 1));
}

// Reads a structure field by field, in wire order:
//
//   Fields f(c, "Frame");
//   f("origin", v.origin) && f("orientation", v.orientation);
//   return f.finish(v);
//
// With a type name, a failing field gets the frame "While parsing field '{field}' in {type}" and
// the cursor goes back to where the structure began. Without one (records whose errors reach
// the caller bare) the error passes unchanged and the cursor stays where the failure left it.
// After the first failure every further read is skipped.
class Fields {
 public:
  Fields(Cursor& c, std::string_view type) : c_(c), type_(type), start_(c.pos()), framed_(true) {}
  explicit Fields(Cursor& c) : c_(c), start_(c.pos()), framed_(false) {}

  Cursor& cursor() { return c_; }
  bool ok() const { return !error_; }

  template <class T>
  bool operator()(std::string_view field, T& out) {
    return with(field, out, [](Cursor& c) { return Wire<T>::read(c); });
  }

  // A field read by a custom function `fn(Cursor&) -> BinResult<T>`.
  template <class T, class Fn>
  bool with(std::string_view field, T& out, Fn&& fn) {
    if (error_) return false;
    const std::uint64_t at = c_.pos();
    auto r = fn(c_);
    if (!r) return fail(field, at, std::move(r).error());
    out = std::move(*r);
    return true;
  }

  // A counted sequence of `n` elements read one after another. Byte sequences that end short fail
  // with "not enough bytes in reader", others with the error of the first failing element.
  template <class T>
  bool count(std::string_view field, std::vector<T>& out, std::uint64_t n) {
    return count_with(field, out, n, [](Cursor& c) { return Wire<T>::read(c); });
  }

  template <class T, class Fn>
  bool count_with(std::string_view field, std::vector<T>& out, std::uint64_t n, Fn&& fn) {
    if (error_) return false;
    const std::uint64_t at = c_.pos();
    out.clear();
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      auto raw = c_.bytes(n);
      if (!raw) return fail(field, at, std::move(raw).error());
      out.assign(raw->begin(), raw->end());
      return true;
    } else {
      out.reserve(capped_count(c_, n, Wire<T>::min_size));
      for (std::uint64_t i = 0; i < n; ++i) {
        auto r = fn(c_);
        if (!r) {
          out.clear();
          return fail(field, at, std::move(r).error());
        }
        out.push_back(std::move(*r));
      }
      return true;
    }
  }

  // A keyed collection of `n` (key, value) pairs; a repeated key keeps the pair read last.
  template <class Map>
  bool keyed(std::string_view field, Map& out, std::uint64_t n) {
    using V = typename Map::mapped_type;
    return keyed_with(field, out, n, [](Cursor& c) { return Wire<V>::read(c); });
  }

  template <class Map, class Fn>
  bool keyed_with(std::string_view field, Map& out, std::uint64_t n, Fn&& read_value) {
    using K = typename Map::key_type;
    if (error_) return false;
    const std::uint64_t at = c_.pos();
    out.clear();
    for (std::uint64_t i = 0; i < n; ++i) {
      auto key = Wire<K>::read(c_);
      if (!key) {
        out.clear();
        return fail(field, at, std::move(key).error());
      }
      auto value = read_value(c_);
      if (!value) {
        out.clear();
        return fail(field, at, std::move(value).error());
      }
      out.insert_or_assign(std::move(*key), std::move(*value));
    }
    return true;
  }

  // Skips bytes that need not be present (padding).
  void skip(std::uint64_t n) {
    if (!error_) c_.skip(n);
  }

  bool align(std::uint64_t alignment) {
    if (error_) return false;
    auto r = c_.align(alignment);
    if (!r) return fail({}, c_.pos(), std::move(r).error());
    return true;
  }

  // Records a failure of the structure's own making (a custom or assertion error).
  bool fail(BinError error) { return fail({}, c_.pos(), std::move(error)); }

  template <class T>
  BinResult<T> finish(T&& value) {
    if (error_) return std::unexpected(std::move(*error_));
    return std::forward<T>(value);
  }

  BinResult<void> finish() {
    if (error_) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  bool fail(std::string_view field, std::uint64_t at, BinError error) {
    if (framed_) {
      if (!field.empty()) error.add_frame(type_, field, at);
      c_.set_pos(start_);
    }
    error_.emplace(std::move(error));
    return false;
  }

  Cursor& c_;
  std::string_view type_;
  std::uint64_t start_;
  bool framed_;
  std::optional<BinError> error_;
};

}  // namespace marrowvale
