// What the tiles show, read back as decoded PNGs from the real server: a placement's disc in its
// model's colour where the tile scheme puts it, grey where the bake has no placement file, the
// planting tint below the detail zoom, and red hatching over a damaged placement file with the
// rest of the tile still drawn.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>

#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/draw/palette.hpp"
#include "tiles.hpp"
#include "view_server.hpp"

namespace marrowvale::draw {
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "rgb(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}
}  // namespace marrowvale::draw

namespace marrowvale::view::test {
namespace {

using draw::Rgb;

class Tile {
 public:
  explicit Tile(const std::string& png) {
    struct Reader {
      const std::string& bytes;
      std::size_t at = 0;
    } reader{png};
    surface_.reset(cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
          auto* r = static_cast<Reader*>(closure);
          if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
          std::memcpy(data, r->bytes.data() + r->at, length);
          r->at += length;
          return CAIRO_STATUS_SUCCESS;
        },
        &reader));
  }
  bool ok() const { return cairo_surface_status(surface_.get()) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_.get()); }
  int height() const { return cairo_image_surface_get_height(surface_.get()); }
  Rgb at(int col, int row) const {
    std::uint32_t p = 0;
    std::memcpy(&p, cairo_image_surface_get_data(surface_.get()) +
                        static_cast<std::ptrdiff_t>(row) * cairo_image_surface_get_stride(surface_.get()) + col * 4,
                4);
    return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)};
  }

 private:
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_{nullptr, cairo_surface_destroy};
};

struct PixelRect {
  int col0, row0, col1, row1;  // inclusive-exclusive, clipped to the tile
};

// The pixels of landblock (lbx, lby) on tile `t`, one pixel in from its edges.
PixelRect landblock_pixels(const TileId& t, int lbx, int lby) {
  const TileTransform tr = TileTransform::of(t);
  const auto clip = [](double v) { return std::clamp(static_cast<int>(v), 0, kTilePx); };
  return {clip(std::ceil(tr.col(192.0 * lbx)) + 1), clip(std::ceil(tr.row(192.0 * (lby + 1))) + 1),
          clip(std::floor(tr.col(192.0 * (lbx + 1))) - 1), clip(std::floor(tr.row(192.0 * lby)) - 1)};
}

// The tile at zoom z that shows world point (x, y), and the pixel it falls on.
struct TilePoint {
  TileId tile;
  int col, row;
};
TilePoint tile_point(int z, double x, double y) {
  const double s = px_per_metre(z);
  const double col = x * s, row = (kWorldSide - y) * s;
  const TileId t{z, static_cast<int>(col / kTilePx), static_cast<int>(row / kTilePx)};
  return {t, static_cast<int>(col) - kTilePx * t.x, static_cast<int>(row) - kTilePx * t.y};
}

std::string tile_path(const TileId& t) {
  return "/tiles/" + std::to_string(t.z) + "/" + std::to_string(t.x) + "/" + std::to_string(t.y) + ".png";
}

bool reddish(Rgb c) { return c.r > 170 && c.g < 100 && c.b < 100; }

class TilePictureTest : public BakedWorld {
 protected:
  Tile tile(const TileId& t) {
    const HttpReply r = get(server_.port(), tile_path(t));
    EXPECT_EQ(r.status, 200) << tile_path(t);
    Tile decoded(r.body);
    EXPECT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.width(), 256);
    EXPECT_EQ(decoded.height(), 256);
    return decoded;
  }

  // A placement of kBaked far enough from every other that nothing else is drawn over its centre,
  // with the radius the server gives its disc.
  std::pair<SceneryPlacement, double> lone_placement() {
    std::vector<SceneryPlacement> all;
    auto reader = PlacementFileReader::open(placement_file(kBaked));
    EXPECT_TRUE(reader.has_value());
    while (auto p = reader->next()) {
      if (!*p) break;
      all.push_back(**p);
    }
    const std::string body = get(server_.port(), "/api/landblock/0x2020").body;
    std::vector<double> radii;
    for (std::size_t at = body.find('[', body.find("\"disc_radius_m\"")) + 1; at < body.size() && body[at] != ']';) {
      std::size_t used = 0;
      radii.push_back(std::stod(body.substr(at), &used));
      at += used + (body[at + used] == ',' ? 1 : 0);
    }
    EXPECT_EQ(radii.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      bool alone = radii[i] > 0.3;
      for (std::size_t j = 0; j < all.size() && alone; ++j) {
        const double d = std::hypot(all[i].x - all[j].x, all[i].y - all[j].y);
        alone = j == i || d > 1.8 * radii[j] + 1.0;
      }
      if (alone) return {all[i], radii[i]};
    }
    ADD_FAILURE() << "no lone placement in 0x2020";
    return {};
  }
};

TEST_F(TilePictureTest, APlacementsDiscIsInItsModelsColourWhereTheSchemePutsIt) {
  ASSERT_TRUE(start()) << server_.err();
  const auto [p, radius] = lone_placement();
  for (const int z : {10, 12}) {
    SCOPED_TRACE(z);
    const TilePoint at = tile_point(z, 192.0 * (kBaked >> 8) + p.x, 192.0 * (kBaked & 0xFF) + p.y);
    EXPECT_EQ(tile(at.tile).at(at.col, at.row), draw::object_colour(p.obj_id));
  }
  // Below the detail zoom there are no discs: the same spot shows ground.
  const TilePoint low = tile_point(8, 192.0 * (kBaked >> 8) + p.x, 192.0 * (kBaked & 0xFF) + p.y);
  EXPECT_NE(tile(low.tile).at(low.col, low.row), draw::object_colour(p.obj_id));
}

TEST_F(TilePictureTest, LandblocksWithoutAPlacementFileAreGreyAndPlantedOnesTinted) {
  ASSERT_TRUE(start()) << server_.err();
  // At zoom 7 a landblock is 128 px: 0x2020 (baked) and 0x2120 (not baked) side by side.
  const TilePoint centre = tile_point(7, 192.0 * 0x21, 192.0 * 0x20 + 96);
  const Tile t = tile(centre.tile);
  const PixelRect baked = landblock_pixels(centre.tile, 0x20, 0x20);
  const PixelRect empty = landblock_pixels(centre.tile, 0x21, 0x20);
  ASSERT_LT(baked.col0, baked.col1);
  ASSERT_LT(empty.col0, empty.col1);
  int grey_in_baked = 0;
  int green_lean = 0, pixels = 0;
  for (int r = baked.row0; r < baked.row1; r += 4) {
    for (int c = baked.col0; c < baked.col1; c += 4) {
      const Rgb px = t.at(c, r);
      grey_in_baked += px == draw::kNoPlacementsColour ? 1 : 0;
      green_lean += px.g > px.r ? 1 : 0;
      ++pixels;
    }
  }
  EXPECT_EQ(grey_in_baked, 0);
  EXPECT_GT(green_lean, pixels / 2) << "the planting tint leans the ground towards green";
  for (int r = empty.row0; r < empty.row1; r += 4) {
    for (int c = empty.col0; c < empty.col1; c += 4) ASSERT_EQ(t.at(c, r), draw::kNoPlacementsColour) << c << "," << r;
  }
}

TEST_F(TilePictureTest, ADamagedPlacementFileIsHatchedInRedAndTheRestIsDrawn) {
  // 0x2021 loses a line's end: its file is damaged, 0x2020's is not.
  const fs::path damaged = placement_file(0x2021);
  std::string text = hostile::slurp(damaged);
  text.resize(text.size() - 1);
  std::ofstream(damaged, std::ios::binary | std::ios::trunc) << text;
  ASSERT_TRUE(start()) << server_.err();

  const TilePoint centre = tile_point(7, 192.0 * 0x20 + 96, 192.0 * 0x21);
  const Tile t = tile(centre.tile);
  const auto red_share = [&t](const PixelRect& r) {
    int red = 0, all = 0;
    for (int row = r.row0; row < r.row1; ++row) {
      for (int col = r.col0; col < r.col1; ++col) {
        red += reddish(t.at(col, row)) ? 1 : 0;
        ++all;
      }
    }
    return static_cast<double>(red) / all;
  };
  EXPECT_GT(red_share(landblock_pixels(centre.tile, 0x20, 0x21)), 0.1);
  EXPECT_EQ(red_share(landblock_pixels(centre.tile, 0x20, 0x20)), 0.0);
  EXPECT_NE(t.at(landblock_pixels(centre.tile, 0x20, 0x20).col0 + 5, landblock_pixels(centre.tile, 0x20, 0x20).row0 + 5),
            draw::kNoPlacementsColour);

  // At the detail zoom the intact neighbour still has its discs.
  const auto [p, radius] = lone_placement();
  const TilePoint disc = tile_point(12, 192.0 * 0x20 + p.x, 192.0 * 0x20 + p.y);
  EXPECT_EQ(tile(disc.tile).at(disc.col, disc.row), draw::object_colour(p.obj_id));
}

}  // namespace
}  // namespace marrowvale::view::test
