#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "marrowvale/dat/binread.hpp"

namespace marrowvale {

struct TimeOfDay {
  std::uint32_t value = 0;
  bool flag = false;  // nonzero word on the wire
  std::string name;
};

struct Season {
  std::uint32_t value = 0;
  std::string name;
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

  static BinResult<GameTime> unpack(Cursor& c);
};

}  // namespace marrowvale
