/*
 * Checks the Region record, a long fixed head followed by optional parts chosen by a mask, a
 * terrain part that is always there and an optional last part. sample_region fills everything for
 * the round trip and the truncation cases, while head and empty_terrain build the smallest records
 * by hand, with the optional parts appended between them. The order of these calls is the order of
 * the bytes. Failures are expected without frames, unlike in records that name the failing field.
 */
#include "marrowvale/dat/region.hpp"

#include <gtest/gtest.h>

#include "marrowvale/datwriter/encode.hpp"
#include "dat/records/support.hpp"

namespace marrowvale {
namespace {

using test::Bytes;
using test::ErrorView;
using test::kEof;

// The cast keeps the bit pattern, so words are compared as raw bits whatever type Word is.
Word word(std::uint32_t v) { return std::bit_cast<Word>(v); }

template <std::size_t N>
std::array<Word, N> words(std::uint32_t first) {
  std::array<Word, N> out{};
  // Consecutive values give each position its own content, so a shifted or skipped word is
  // noticed.
  for (std::size_t i = 0; i < N; ++i) out[i] = word(first + static_cast<std::uint32_t>(i));
  return out;
}

// Every optional part present, texts of every length modulo four, and a text outside ASCII.
Region sample_region() {
  Region r;
  r.id = 0x13000000;
  r.header_a = 1;
  r.header_b = 2;
  r.name = "Dereth";
  r.land_params = words<8>(0x100);
  for (std::size_t i = 0; i < 256; ++i) r.land_height_table[i] = static_cast<float>(i) * 2.0f;
  r.game_time.time_value = {1, 2, 3, 4, 5, 6, 7, 8};
  r.game_time.time_word_a = 10;
  r.game_time.time_word_b = 11;
  r.game_time.time_word_c = 12;
  r.game_time.label = "Calendar";
  // The texts have 8, 17 and 0 bytes, so each is followed by a different amount of padding.
  r.game_time.times_of_day = {{0, true, "Dawnsong"}, {1, false, "Morntide-and-Half"}, {2, true, ""}};
  r.game_time.name_list = {"Snowreap", "Coldeve", "Wintris", "Morningthaw"};
  r.game_time.seasons = {{0, "Winter"}, {90, "Spring"}};
  // The bits of 0x213 have to match the sky, sound, scene and misc parts filled below.
  r.parts_mask = 0x213 | 0x100;  // 0x100 has no meaning and is kept
  SkyDesc sky;
  sky.value_a = {9, 9, 9, 9, 9, 9, 9, 9};
  sky.value_b = {8, 8, 8, 8, 8, 8, 8, 8};
  DayGroup day;
  day.value = 3;
  day.name = "Sunny";
  day.sky_entries = {{words<9>(0x200)}, {words<9>(0x300)}};
  day.sky_times = {{words<11>(0x400), {{words<6>(0x500)}}}, {words<11>(0x600), {}}};
  sky.day_groups = {day, DayGroup{}};
  r.sky = sky;
  r.sound = SoundDesc{{{7, {{words<5>(0x700)}, {words<5>(0x800)}}}, {8, {}}}};
  r.scene = SceneDesc{{{0, {0x12000001, 0x12000002}}, {1, {}}, {2, {0x12000003}}}};
  r.terrain.terrain_types = {{"BarrenRock", 0, {0, 2}}, {"Grassland", 1, {1}}, {"Rivière", 2, {}}};
  r.terrain.surface_a = 20;
  r.terrain.surface_b = 21;
  // The three pair lists have one, two and no entries, so mixing them up changes the result.
  r.terrain.surface_pairs_a = {{1, 2}};
  r.terrain.surface_pairs_b = {{3, 4}, {5, 6}};
  r.terrain.surface_pairs_c = {};
  r.terrain.surface_entries = {{words<11>(0x900)}};
  r.misc = RegionMisc{words<6>(0xA00)};
  return r;
}

// The fixed head of a region whose texts are empty and lists hold nothing, up to `parts_mask`.
Bytes head(std::string_view name, std::size_t name_padding, std::uint32_t parts_mask) {
  Bytes b;
  // The caller gives the padding because it depends on the name: the text starts at offset 14, so
  // two characters need none and an empty name needs two bytes.
  b.u32(0x13000000).u32(1).u32(2).str(name).zeros(name_padding);
  for (std::uint32_t i = 0; i < 8; ++i) b.u32(0xAABBCC00 + i);  // land_params
  for (int i = 0; i < 256; ++i) b.f32(static_cast<float>(i));
  // The empty label is a two-byte length and two bytes of padding; the last three words are the
  // counts of times of day, names and seasons.
  b.zeros(8).u32(10).u32(11).u32(12).str("").zeros(2).u32(0).u32(0).u32(0);  // game time
  return b.u32(parts_mask);
}

// A zero count of terrain types, the two surface words, then four zero counts for the three pair
// lists and the entries.
Bytes& empty_terrain(Bytes& b) { return b.u32(0).u32(20).u32(21).u32(0).u32(0).u32(0).u32(0); }

BinResult<Region> unpack(std::span<const std::uint8_t> data) {
  Cursor c(data);
  return Region::unpack(c);
}

TEST(Region, RoundTripsEveryPart) {
  const auto want = sample_region();
  const auto data = encode(want);
  auto got = unpack(data);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, want);
}

// The length field sits at offset 12 and the text at 14. "ABC" ends at 17 and is padded to 20,
// while "AB" ends at 16 and needs nothing. Counting from the text's own start would give other
// amounts.
TEST(Region, NameIsPaddedToFourBytesCountedFromThePayloadStart) {
  const struct {
    std::string_view name;
    std::size_t padding;
    std::size_t land_params_at;
  } cases[] = {{"", 2, 16}, {"A", 1, 16}, {"AB", 0, 16}, {"ABC", 3, 20}, {"ABCDEF", 0, 20}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Bytes b = head(tc.name, tc.padding, 0);
    empty_terrain(b);
    // Checks the hand-made bytes first: 0xAABBCC00 is stored with 0x00 in front and 0xAA last, so
    // the land parameters really begin at the stated offset.
    ASSERT_EQ(b.get()[tc.land_params_at], 0x00);
    ASSERT_EQ(b.get()[tc.land_params_at + 3], 0xAA);
    auto got = unpack(b);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->name, tc.name);
    EXPECT_EQ(got->land_params[0], word(0xAABBCC00));
    EXPECT_EQ(got->land_params[7], word(0xAABBCC07));
    EXPECT_EQ(got->land_height_table[255], 255.0f);
    EXPECT_EQ(encode(*got), b.get());
  }
}

// Sky, then sound, then scene: the order of the record, not of the mask bits.
TEST(Region, OptionalPartsFollowInRecordOrder) {
  // Mask 0x13 announces three parts, and the sky comes first although its bit, 0x10, is the
  // highest of them.
  Bytes b = head("AB", 0, 0x13);
  b.zeros(8).u32(0x5A5A5A5A).u32(0).u32(0);   // sky: value_a, value_b, no day groups
  b.u32(1).u32(0x50554E44).u32(0);            // sound: one ambient desc
  b.u32(1).u32(0x53434E45).u32(1).u32(0x12000009);  // scene: one type with one scene
  empty_terrain(b);
  auto got = unpack(b);
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_TRUE(got->sky && got->sound && got->scene);
  EXPECT_EQ(got->sky->value_b, (std::array<std::uint8_t, 8>{0x5A, 0x5A, 0x5A, 0x5A, 0, 0, 0, 0}));
  EXPECT_EQ(got->sound->ambient_descs.at(0).value, 0x50554E44u);
  EXPECT_EQ(got->scene->scene_types.at(0).scenes, std::vector<std::uint32_t>{0x12000009});
  EXPECT_FALSE(got->misc);
  EXPECT_EQ(encode(*got), b.get());
}

TEST(Region, MeaninglessMaskBitsReadNothing) {
  // 0xFFFFFDEC is the complement of 0x213, so it sets all the bits that announce nothing.
  for (std::uint32_t mask : {0x0u, 0x100u, 0xFFFFFDECu}) {
    SCOPED_TRACE(mask);
    Bytes b = head("AB", 0, mask);
    empty_terrain(b);
    b.u32(0xDEADBEEF);  // ignored trailing bytes
    auto got = unpack(b);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_FALSE(got->sky || got->sound || got->scene || got->misc);
    // The terrain's second surface word is right only if nothing was read between the mask and the
    // terrain.
    EXPECT_EQ(got->terrain.surface_b, 21u);
  }
}

TEST(Region, TimeOfDayFlagIsAnyNonzeroWord) {
  Bytes b;
  b.u32(0x13000000).u32(0).u32(0).str("AB");
  // The zeros cover the land parameters, the height table, the time value and three time words; an
  // empty label with its padding follows.
  b.zeros(32 + 1024 + 8 + 12).str("").zeros(2);
  // The first flag word is 2, which a test for 1 or for the lowest bit would take as false.
  b.u32(2).u32(5).u32(2).str("AB").u32(6).u32(0).str("CD");  // two times of day
  // Counts of names and seasons, then a parts mask of zero.
  b.u32(0).u32(0).u32(0);
  empty_terrain(b);
  auto got = unpack(b);
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_EQ(got->game_time.times_of_day.size(), 2u);
  EXPECT_TRUE(got->game_time.times_of_day[0].flag);
  EXPECT_FALSE(got->game_time.times_of_day[1].flag);
}

// Every failure reaches the caller bare: the end-of-data error and no frames.
TEST(Region, TruncatedRecordsFailWithoutFrames) {
  const auto full = encode(sample_region());
  std::vector<std::vector<std::uint8_t>> cases;
  // In the id, the name's length and its text, the land parameters, the height table, and further on.
  for (std::size_t cut : {0ul, 13ul, 15ul, 20ul, 600ul, full.size() / 2, full.size() - 30, full.size() - 1}) {
    cases.push_back(test::prefix(full, cut));
  }
  for (const auto& data : cases) {
    SCOPED_TRACE(data.size());
    auto got = unpack(data);
    ASSERT_FALSE(got);
    EXPECT_EQ(test::view(got.error()), (ErrorView{kEof, {}}));
  }
}

TEST(Region, MiscPromisedByTheMaskButMissingFails) {
  Bytes b = head("AB", 0, 0x200);
  empty_terrain(b);
  auto got = unpack(b);
  ASSERT_FALSE(got);
  EXPECT_EQ(test::view(got.error()), (ErrorView{kEof, {}}));
  // Six words complete the record, which shows that the failure above came from the absent part
  // alone.
  EXPECT_TRUE(unpack(b.zeros(24)));
}

TEST(Region, HugeListCountFailsAtTheEndOfData) {
  Bytes b = head("AB", 0, 0x10);
  // The zeros before the count are the sky's two eight-byte values. The 64 bytes after it are far
  // too few for the count, and this has to end as an ordinary end-of-data failure.
  b.zeros(16).u32(0xFFFFFFFF).zeros(64);  // day groups
  auto got = unpack(b);
  ASSERT_FALSE(got);
  EXPECT_EQ(test::view(got.error()), (ErrorView{kEof, {}}));
}

}  // namespace
}  // namespace marrowvale
