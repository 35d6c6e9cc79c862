#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "marrowvale/dat/binread.hpp"

namespace marrowvale {

// The region record's conventions, shared by its calendar and its other parts. Its readers add
// no field frames: errors reach the caller bare.

// A text with a u16 length prefix, then padding to the next multiple of four counted from the
// start of the payload.
BinResult<std::string> read_aligned_pstring(Cursor& c);

// A u32 count, then that many elements, each read by `one` and occupying at least `min_size`
// bytes; the reservation never exceeds what the remaining bytes could hold.
template <class T, auto one, std::uint64_t min_size>
BinResult<std::vector<T>> read_region_list(Cursor& c) {
  auto n = c.read<std::uint32_t>();
  if (!n) return std::unexpected(std::move(n).error());
  std::vector<T> out;
  out.reserve(capped_count(c, *n, min_size));
  for (std::uint32_t i = 0; i < *n; ++i) {
    auto r = one(c);
    if (!r) return std::unexpected(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return out;
}

struct TimeOfDay {
  std::uint32_t value = 0;
  bool flag = false;  // nonzero word on the wire
  std::string name;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

struct Season {
  std::uint32_t value = 0;
  std::string name;
  friend bool operator==(const Season&, const Season&) = default;
  static BinResult<Season> unpack(Cursor& c);
};

struct GameTime {
  std::array<std::uint8_t, 8> time_value{};
  std::uint32_t time_word_a = 0;
  std::uint32_t time_word_b = 0;
  std::uint32_t time_word_c = 0;
  std::string label;
  std::vector<TimeOfDay> times_of_day;
  std::vector<std::string> name_list;
  std::vector<Season> seasons;
  friend bool operator==(const GameTime&, const GameTime&) = default;

  static BinResult<GameTime> unpack(Cursor& c);
};

}  // namespace marrowvale
