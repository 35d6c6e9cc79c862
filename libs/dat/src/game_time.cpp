/*
 * Decodes a GameTime record from a Cursor, field by field in stored order. Each Fields chain stops
 * at its first failed read, and finish delivers the value or the error. Names and labels go
 * through read_aligned_pstring, which realigns the cursor before the next field.
 */
#include "marrowvale/dat/game_time.hpp"

#include <utility>

#include "marrowvale/dat/geometry.hpp"
#include "marrowvale/dat/utils.hpp"

namespace marrowvale {

// The padding counts as part of the string: if aligning fails, the string already read is dropped
// and the error returned.
BinResult<std::string> read_aligned_pstring(Cursor& c) {
  auto s = read_pstring(c, 2);
  if (!s) return s;
  if (auto a = c.align(4); !a) return std::unexpected(std::move(a).error());
  return s;
}

namespace {

BinResult<TimeOfDay> read_time_of_day(Cursor& c) {
  TimeOfDay v;
  std::uint32_t flag = 0;
  Fields f(c);
  f("value", v.value) && f("flag", flag) && f.with("name", v.name, read_aligned_pstring);
  // Stored as 32 bits; any nonzero value, such as 2, becomes true.
  v.flag = flag != 0;
  return f.finish(std::move(v));
}

}  // namespace

BinResult<Season> Season::unpack(Cursor& c) {
  Season v;
  Fields f(c);
  f("value", v.value) && f.with("name", v.name, read_aligned_pstring);
  return f.finish(std::move(v));
}

BinResult<GameTime> GameTime::unpack(Cursor& c) {
  GameTime v;
  Fields f(c);
  f.with("time_value", v.time_value, read_raw<8>) && f("time_word_a", v.time_word_a) &&
      f("time_word_b", v.time_word_b) && f("time_word_c", v.time_word_c) &&
      f.with("label", v.label, read_aligned_pstring) &&
      f.with("times_of_day", v.times_of_day, read_region_list<TimeOfDay, read_time_of_day, 10>) &&
      f.with("name_list", v.name_list, read_region_list<std::string, read_aligned_pstring, 2>) &&
      f.with("seasons", v.seasons, read_region_list<Season, Season::unpack, 6>);
  return f.finish(std::move(v));
}

}  // namespace marrowvale
