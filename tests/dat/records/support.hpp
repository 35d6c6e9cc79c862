/*
 * Lets record tests write wire bytes by hand and compare read errors as plain text. `Bytes`
 * appends values through one `put`, and the result goes to a cursor whole, shortened by `prefix`
 * or extended by `concat`. `view` reduces an error to an `ErrorView`, which tests compare with one
 * built from `kEof` and `frame`.
 */
#pragma once

// Byte builders for hand-made fixtures and one way to look at a read error.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "marrowvale/dat/binread.hpp"
#include "marrowvale/dat/error.hpp"

namespace marrowvale::test {

// Little-endian bytes, appended in wire order.
class Bytes {
 public:
  Bytes& u8(std::uint8_t v) { return put(v); }
  Bytes& u16(std::uint16_t v) { return put(v); }
  Bytes& u32(std::uint32_t v) { return put(v); }
  Bytes& i32(std::int32_t v) { return put(v); }
  Bytes& f32(float v) { return put(v); }
  Bytes& zeros(std::size_t n) {
    b_.insert(b_.end(), n, 0);
    return *this;
  }
  Bytes& raw(std::span<const std::uint8_t> v) {
    b_.insert(b_.end(), v.begin(), v.end());
    return *this;
  }
  // The length prefix is a u16, so the text must be at most 65535 bytes for the two to agree.
  Bytes& str(std::string_view s) {
    u16(static_cast<std::uint16_t>(s.size()));
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  std::size_t size() const { return b_.size(); }
  const std::vector<std::uint8_t>& get() const { return b_; }
  // The span points into this builder: appending can reallocate the storage, and destroying the
  // builder ends it.
  operator std::span<const std::uint8_t>() const { return b_; }  // NOLINT

 private:
  template <class T>
  Bytes& put(T v) {
    // Copies the value's bytes in host order, which is little-endian only on a little-endian host.
    const auto raw = std::bit_cast<std::array<std::uint8_t, sizeof(T)>>(v);
    for (const std::uint8_t byte : raw) b_.push_back(byte);
    return *this;
  }
  std::vector<std::uint8_t> b_;
};

// Requires n <= v.size(). The copy really ends at n, so a reader meets the end of data there.
inline std::vector<std::uint8_t> prefix(std::span<const std::uint8_t> v, std::size_t n) {
  return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)};
}

inline std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, std::span<const std::uint8_t> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What a failure looks like to a caller: the innermost message, then the frames innermost first.
struct ErrorView {
  std::string message;
  std::vector<std::string> frames;
  friend bool operator==(const ErrorView&, const ErrorView&) = default;
  // Used by GoogleTest to print both sides when a comparison fails.
  friend std::ostream& operator<<(std::ostream& os, const ErrorView& e) {
    os << '"' << e.message << '"';
    for (const auto& f : e.frames) os << " <- \"" << f << '"';
    return os;
  }
};

inline ErrorView view(const BinError& e) { return {e.message(), e.frame_messages()}; }

inline ErrorView view(const DatError& e) {
  const auto* bin = e.get<DatError::BinRead>();
  // Another kind of error becomes a message that no expected read error matches, so the test fails
  // with readable text.
  if (bin == nullptr) return {"not a BinRead error: " + e.to_string(), {}};
  return view(bin->error);
}

inline constexpr const char* kEof = "failed to fill whole buffer";
inline constexpr const char* kShortBytes = "not enough bytes in reader";

// Must match the reader's context text character for character, since views are compared as
// strings.
inline std::string frame(std::string_view field, std::string_view type) {
  return "While parsing field '" + std::string(field) + "' in " + std::string(type);
}

}  // namespace marrowvale::test
