// The tile scheme: which world rectangle a tile shows and which landblocks lie under it.

#include <gtest/gtest.h>

#include <cmath>

#include "tiles.hpp"

namespace marrowvale::view {
namespace {

TEST(TileScheme, ZoomZeroIsTheWholeWorldNorthUp) {
  const WorldRect r = world_rect({0, 0, 0});
  EXPECT_DOUBLE_EQ(r.west, 0);
  EXPECT_DOUBLE_EQ(r.south, 0);
  EXPECT_DOUBLE_EQ(r.east, kWorldSide);
  EXPECT_DOUBLE_EQ(r.north, kWorldSide);
  const TileTransform t = TileTransform::of({0, 0, 0});
  EXPECT_DOUBLE_EQ(t.row(kWorldSide), 0);  // north at the top
  EXPECT_DOUBLE_EQ(t.row(0), 256);
  EXPECT_DOUBLE_EQ(t.col(kWorldSide), 256);
  const LandblockSpan span = landblocks_under({0, 0, 0});
  EXPECT_EQ(span.x_first, 0);
  EXPECT_EQ(span.x_last, 254);
  EXPECT_EQ(span.y_first, 0);
  EXPECT_EQ(span.y_last, 254);
}

struct PointCase {
  const char* name;
  int z;
  double x, y;  // world metres
};

class TileOfPoint : public ::testing::TestWithParam<PointCase> {};

// The tile a point falls in, worked out directly from the scheme's definition, shows that point
// at the pixel the definition gives, and lists the point's landblock.
TEST_P(TileOfPoint, ShowsThePointAtItsPixel) {
  const PointCase& c = GetParam();
  const double s = 256.0 * std::pow(2.0, c.z) / 48960.0;
  const double col = c.x * s, row = (48960.0 - c.y) * s;
  const TileId tile{c.z, static_cast<int>(col / 256), static_cast<int>(row / 256)};
  const TileTransform t = TileTransform::of(tile);
  EXPECT_NEAR(t.col(c.x), col - 256.0 * tile.x, 1e-6);
  EXPECT_NEAR(t.row(c.y), row - 256.0 * tile.y, 1e-6);
  EXPECT_NEAR(t.world_x(t.col(c.x)), c.x, 1e-6);
  EXPECT_NEAR(t.world_y(t.row(c.y)), c.y, 1e-6);

  const WorldRect r = world_rect(tile);
  EXPECT_LE(r.west, c.x);
  EXPECT_GT(r.east, c.x);
  EXPECT_LT(r.south, c.y);
  EXPECT_GE(r.north, c.y);
  const LandblockSpan span = landblocks_under(tile);
  const int lbx = static_cast<int>(c.x / 192), lby = static_cast<int>(c.y / 192);
  EXPECT_LE(span.x_first, lbx);
  EXPECT_GE(span.x_last, lbx);
  EXPECT_LE(span.y_first, lby);
  EXPECT_GE(span.y_last, lby);
}

INSTANTIATE_TEST_SUITE_P(
    Points, TileOfPoint,
    ::testing::Values(PointCase{"LandblockCentreAtDetailZoom", 9, 192.0 * 0x20 + 96, 192.0 * 0x20 + 96},
                      PointCase{"TownAtMostDetail", 12, 192.0 * 0xA9 + 17.5, 192.0 * 0xB4 + 180.25},
                      PointCase{"SouthWestCorner", 12, 0.01, 0.01},
                      PointCase{"NorthEastCorner", 12, 48959.99, 48959.99},
                      PointCase{"MiddleAtZoomOne", 1, 24480.5, 24479.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TileScheme, AtDetailZoomATileTouchesOnlyAFewLandblocks) {
  // 256 px at zoom 9 is about 96 m: a tile spans at most two landblocks each way.
  for (const TileId t : {TileId{9, 0, 0}, TileId{9, 65, 446}, TileId{9, 511, 511}}) {
    const LandblockSpan span = landblocks_under(t);
    EXPECT_LE(span.x_last - span.x_first, 1);
    EXPECT_LE(span.y_last - span.y_first, 1);
    EXPECT_GE(span.count(), 1);
  }
  // A landblock's edge that falls on a tile's edge does not pull in the neighbour: at zoom 8 a
  // tile is 191.25 m, so tile 0 lies inside landblock 0 alone.
  const LandblockSpan first = landblocks_under({8, 0, 255});
  EXPECT_EQ(first.x_first, 0);
  EXPECT_EQ(first.x_last, 0);
  EXPECT_EQ(first.y_first, 0);
  EXPECT_EQ(first.y_last, 0);
}

}  // namespace
}  // namespace marrowvale::view
