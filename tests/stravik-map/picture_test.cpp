// What a landblock picture and the world picture show, probed pixel by pixel in the decoded PNGs.


#include <cmath>
#include <fstream>

#include "marrowvale/draw/layers.hpp"
#include "progress.hpp"
#include "map_world.hpp"

namespace marrowvale::map::test {
namespace {

constexpr double kScale = 4;  // the default px-per-metre

struct Pixel {
  int col, row;
};
Pixel pixel_of(double x, double y) {
  return {static_cast<int>(std::floor(x * kScale)), static_cast<int>(std::floor((192.0 - y) * kScale))};
}

// The biggest any disc of this world is drawn, with its heading tick and the anti-aliased edge.
constexpr double kDiscReachPx = 1.4143 * kScale * 1.6 + 3;

TEST_F(BakedWorld, EveryPlacementIsADiscAtItsPixelAndNothingElseIsDrawnOverTheGround) {
  const std::vector<SceneryPlacement> placements = read_placements(placement_file());
  ASSERT_GT(placements.size(), 20u);
  ASSERT_EQ(map({"--landblocks", "0xA9B4"}).status, 0);

  // The same landblock with its placement file emptied shows the ground alone.
  fs::copy(baked(), scratch_ / "bare");
  std::ofstream(scratch_ / "bare" / "0xA9B4.scenery.jsonl", std::ios::trunc);
  const RunResult bare = run_map({"--dat-dir", dats().string(), "--baked", (scratch_ / "bare").string(), "--out",
                                  (scratch_ / "bare-pictures").string(), "--landblocks", "0xA9B4"},
                                 scratch_.path());
  ASSERT_EQ(bare.status, 0) << bare;

  const Picture with(out() / "0xA9B4.png");
  const Picture ground(scratch_ / "bare-pictures" / "0xA9B4.png");
  ASSERT_TRUE(with.ok() && ground.ok());
  EXPECT_EQ(with.width(), 768);
  EXPECT_EQ(with.height(), 768 + kCaptionBandPx);

  for (const SceneryPlacement& p : placements) {
    const Pixel px = pixel_of(p.x, p.y);
    EXPECT_EQ(with.at(px.col, px.row), object_colour(p.obj_id)) << "placement at " << p.x << ", " << p.y;
    EXPECT_NE(ground.at(px.col, px.row), object_colour(p.obj_id));
  }
  int compared = 0;
  for (int row = 0; row < 768; row += 7) {
    for (int col = 0; col < 768; col += 7) {
      const bool near_a_disc = std::any_of(placements.begin(), placements.end(), [&](const SceneryPlacement& p) {
        const Pixel px = pixel_of(p.x, p.y);
        return std::hypot(px.col - col, px.row - row) <= kDiscReachPx;
      });
      if (near_a_disc) continue;
      ++compared;
      ASSERT_EQ(with.at(col, row), ground.at(col, row)) << "pixel " << col << ", " << row << " away from every placement";
    }
  }
  EXPECT_GT(compared, 5000);
}

TEST_F(BakedWorld, RoadCellsAreTheOnesThePlacementRuleReadsWithAStrideOfEight) {
  ASSERT_EQ(map({"--landblocks", "0xA9B4"}).status, 0);
  const Picture picture(out() / "0xA9B4.png");
  ASSERT_TRUE(picture.ok());
  const auto centre = [&](unsigned cx, unsigned cy) {
    const Pixel px = pixel_of(24.0 * cx + 12, 24.0 * cy + 12);
    return picture.at(px.col, px.row);
  };
  EXPECT_EQ(centre(kRoadCellX, kRoadCellY), kRoadColour);
  EXPECT_EQ(centre(kCornerRoadX, kCornerRoadY), kRoadColour);  // word 8 is cell (1, 0), not vertex row 0's
  // Neither word 9's cell (1, 1) nor cell (6, 0), which word 54 would mark with a stride of 9.
  EXPECT_NE(centre(1, 1), kRoadColour);
  EXPECT_NE(centre(6, 0), kRoadColour);
  EXPECT_NE(centre(0, 0), kRoadColour);
}

TEST_F(BakedWorld, TheBuildingTheRuleTestedAgainstIsDrawn) {
  ASSERT_EQ(map({"--landblocks", "0xA9B4"}).status, 0);
  const Picture picture(out() / "0xA9B4.png");
  ASSERT_TRUE(picture.ok());
  // The building's box is 66..126 on both axes; nothing is planted on it.
  const Pixel inside = pixel_of(96, 100);
  const Rgb c = picture.at(inside.col, inside.row);
  EXPECT_GT(c.r, c.g + 40) << c;
  EXPECT_GT(c.r, c.b + 40) << c;
}

TEST_F(BakedWorld, NorthIsUp) {
  // A hand-written bake of one placement near the north edge, the manifest of the real one.
  const fs::path hand = scratch_ / "hand";
  fs::create_directories(hand);
  fs::copy_file(baked() / kManifestFileName, hand / kManifestFileName);
  SceneryPlacement p;
  p.obj_id = hostile::kSmallGfx;
  p.x = 20.0f;
  p.y = 190.0f;
  p.qw = 1.0f;
  p.scale = 1.0f;
  std::ofstream(hand / "0xA9B5.scenery.jsonl") << placement_line(p);
  const RunResult r = run_map({"--dat-dir", dats().string(), "--baked", hand.string(), "--out", out().string()},
                              scratch_.path());
  ASSERT_EQ(r.status, 0) << r;
  const Picture picture(out() / "0xA9B5.png");
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(picture.at(80, 8), object_colour(hostile::kSmallGfx));   // row floor((192 − 190)·4)
  EXPECT_NE(picture.at(80, 760), object_colour(hostile::kSmallGfx));  // where y = 2 would be
}

TEST_F(BakedWorld, WorldTilesShowPlantingTerrainAndLandblocksWithoutAFile) {
  ASSERT_EQ(map({"--world"}).status, 0);
  EXPECT_FALSE(fs::exists(out() / "0xA9B4.png"));  // --world alone draws no landblock pictures
  const Picture world(out() / "world.png");
  ASSERT_TRUE(world.ok());
  ASSERT_EQ(world.width(), 255 * 4);
  ASSERT_EQ(world.height(), 255 * 4);
  const auto tile = [&](unsigned x, unsigned y) { return world.at(static_cast<int>(x * 4 + 1), static_cast<int>((254 - y) * 4 + 1)); };
  EXPECT_EQ(tile(0x00, 0x00), kNoPlacementsColour);
  EXPECT_EQ(tile(0xA9, 0xB3), kNoPlacementsColour);
  // 0xA9B4 is the busiest landblock, tinted most towards the planting colour; 0xA9B5 has an empty
  // placement file, so it shows its bare terrain.
  const Rgb planted = tile(0xA9, 0xB4);
  const Rgb bare = tile(0xA9, 0xB5);
  EXPECT_NE(bare, kNoPlacementsColour);
  EXPECT_GT(planted.g, planted.r + 60) << planted;
  EXPECT_LT(bare.g, bare.r + 60) << bare;
}

TEST_F(BakedWorld, SameInputsGiveTheSameBytes) {
  ASSERT_EQ(map({"--landblocks", "0xA9B4..0xA9B5", "--world"}, scratch_ / "one").status, 0);
  ASSERT_EQ(map({"--landblocks", "0xA9B4..0xA9B5", "--world"}, scratch_ / "two").status, 0);
  for (const char* name : {"0xA9B4.png", "0xA9B5.png", "world.png"}) {
    const std::string one = hostile::slurp(scratch_ / "one" / name);
    EXPECT_FALSE(one.empty()) << name;
    EXPECT_EQ(one, hostile::slurp(scratch_ / "two" / name)) << name;
  }
}

TEST(DiscRadius, FollowsTheFootprintAndScaleButNeverVanishes) {
  const MapTransform t{4};
  EXPECT_DOUBLE_EQ(disc_radius_px(1.5, 2.0f, t), 12.0);
  EXPECT_DOUBLE_EQ(disc_radius_px(0.1, 1.0f, t), kMinDiscRadiusPx);
  EXPECT_DOUBLE_EQ(disc_radius_px(0.0, 1.0f, t), kMinDiscRadiusPx);
}

// A map tile is given the placements of whole landblocks and draws only those that reach it: a
// disc centred off the canvas still shows the part of it, or of its heading tick, that reaches in;
// one entirely beyond its reach leaves the canvas untouched.
TEST(DrawPlacement, ShowsWhatReachesTheCanvasFromOutsideIt) {
  constexpr double kRadius = 10;  // px; the tick is 6 px long, pointing east
  constexpr int kRow = 32;
  struct Case {
    const char* what;
    double centre_col;  // of the disc, left of the canvas
    bool drawn;
  };
  const Case cases[] = {{"the disc reaches 4 px in", -kRadius + 4, true},
                        {"only the tick reaches in", -kRadius - 3, true},
                        {"disc and tick end 2 px short", -kRadius - 6 - 2, false},
                        {"far away", -1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto canvas = Canvas::create(64, 64);
    ASSERT_TRUE(canvas.has_value());
    // 1 px per metre, the landblock's west edge at column c.centre_col − 96.
    const MapTransform t{1, c.centre_col - 96, kRow - 96};
    SceneryPlacement p;
    p.obj_id = 0x02000005;
    p.x = 96;
    p.y = 96;
    p.qw = 1;
    p.scale = 1;
    draw_placement(*canvas, p, kRadius, t);
    int touched = 0;
    for (int row = 0; row < 64; ++row) {
      for (int col = 0; col < 64; ++col) touched += canvas->at(col, row) == Rgb{255, 255, 255} ? 0 : 1;
    }
    EXPECT_EQ(touched > 0, c.drawn) << touched << " pixels drawn";
    if (c.centre_col == -kRadius + 4) {
      EXPECT_EQ(canvas->at(1, kRow - 4), object_colour(p.obj_id));
    }
  }
}

TEST(ObjectColour, IsTheSameForTheSameIdAndDiffersBetweenNeighbours) {
  EXPECT_EQ(object_colour(0x01000001), object_colour(0x01000001));
  EXPECT_NE(object_colour(0x01000001), object_colour(0x01000002));
  EXPECT_NE(object_colour(0x01000001), object_colour(0x02000001));
}

}  // namespace
}  // namespace marrowvale::map::test

namespace marrowvale::map::test {
namespace {

TEST(ProgressBar, ShowsDoneTotalRateAndTimeLeft) {
  EXPECT_EQ(Progress::bar_text(50, 100, 5.0, 10), "[#####-----] 50/100 LBs  10 LB/s  5 s left");
  EXPECT_EQ(Progress::bar_text(0, 100, 0.0, 4), "[----] 0/100 LBs  0 LB/s  ?");
  EXPECT_EQ(Progress::bar_text(7, 7, 1.0, 2), "[##] 7/7 LBs  7 LB/s  0 s left");
}

}  // namespace
}  // namespace marrowvale::map::test
