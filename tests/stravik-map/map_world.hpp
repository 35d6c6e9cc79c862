#pragma once

// A baked directory over a small world, and the pictures `stravik-map` draws of it. The world is
// the hostile tests' one (0xA9B4 planted everywhere around one building, 0xA9B5 barren) with two
// road cells on 0xA9B4; the bake is made by the real `stravik`, the pictures by the real
// `stravik-map`, and tests read the pictures back as decoded PNGs.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/placements.hpp"
#include "support/run.hpp"
#include "support/hostile_world.hpp"
#include "marrowvale/baked/baked_dir.hpp"
#include "marrowvale/draw/palette.hpp"

namespace marrowvale::draw {
// Found by argument-dependent lookup when a check on a colour fails.
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "rgb(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}
}  // namespace marrowvale::draw

namespace marrowvale::map {
using namespace marrowvale::draw;
}  // namespace marrowvale::map

namespace marrowvale::map::test {

namespace fs = std::filesystem;
using hostile::RunResult;
using hostile::ScratchDir;

// Road cells of 0xA9B4 and the terrain words that make them road: word 8·cx + cy.
inline constexpr unsigned kRoadCellX = 6, kRoadCellY = 6;  // word 54
inline constexpr unsigned kCornerRoadX = 1, kCornerRoadY = 0;  // word 8, which is vertex (0, 8)

inline hostile::World road_world() {
  hostile::World w = hostile::World::standard();
  CellLandblock c = hostile::terrain(hostile::kTerrain, 0);
  c.terrain[8 * kRoadCellX + kRoadCellY] |= 0x1;
  c.terrain[8 * kCornerRoadX + kCornerRoadY] |= 0x2;
  w.cell.put(hostile::kTerrain, encode(c));
  return w;
}

inline RunResult run_map(const std::vector<std::string>& args, const fs::path& scratch) {
  return hostile::run_binary(STRAVIK_MAP_BIN, args, scratch);
}

// A decoded PNG.
class Picture {
 public:
  explicit Picture(const fs::path& png) : surface_(cairo_image_surface_create_from_png(png.c_str()), cairo_surface_destroy) {
    if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS) ADD_FAILURE() << "cannot decode " << png;
  }
  bool ok() const { return cairo_surface_status(surface_.get()) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_.get()); }
  int height() const { return cairo_image_surface_get_height(surface_.get()); }
  Rgb at(int col, int row) const {
    const auto* data = cairo_image_surface_get_data(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    std::uint32_t p = 0;
    std::memcpy(&p, data + static_cast<std::ptrdiff_t>(row) * stride + col * 4, 4);
    return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)};
  }

 private:
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
};


using marrowvale::test::read_placements;

// The world written and baked once per test.
class BakedWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    road_world().write(dats());
    const RunResult bake = hostile::run_stravik(
        {"--dat-dir", dats().string(), "--landblocks", std::string(hostile::kBothLandblocks), "--out", baked().string()},
        scratch_.path());
    ASSERT_EQ(bake.status, 0) << bake;
  }

  fs::path dats() const { return scratch_ / "dats"; }
  fs::path baked() const { return scratch_ / "baked"; }
  fs::path out() const { return scratch_ / "pictures"; }
  fs::path placement_file(std::string_view lb = "0xA9B4") const {
    return baked() / (std::string(lb) + ".scenery.jsonl");
  }

  // Runs stravik-map over the bake with `extra` options.
  RunResult map(std::vector<std::string> extra, const fs::path& out_dir) const {
    std::vector<std::string> args{"--dat-dir", dats().string(), "--baked", baked().string(), "--out", out_dir.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_map(args, scratch_.path());
  }
  RunResult map(std::vector<std::string> extra) const { return map(std::move(extra), out()); }

  ScratchDir scratch_;
};

}  // namespace marrowvale::map::test
