#pragma once

// The small test world written to archives and opened in the mode a test is given.

#include <gtest/gtest.h>

#include <optional>

#include "support/helpers.hpp"
#include "support/world.hpp"
#include "marrowvale/world/world.hpp"

namespace marrowvale::test {

class ModeWorld : public ::testing::TestWithParam<BakeMode> {
 protected:
  void SetUp() override {
    records_ = make_world();
    write_world(records_, scratch_.path());
    WorldOptions options;
    options.mode = GetParam();
    auto opened = marrowvale::World::open(scratch_.path(), options);
    ASSERT_TRUE(opened) << opened.error().report();
    world_.emplace(std::move(*opened));
  }
  test::World records_;
  ScratchDir scratch_;
  std::optional<marrowvale::World> world_;
};

}  // namespace marrowvale::test
