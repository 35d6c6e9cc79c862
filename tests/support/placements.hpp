#pragma once

// A placement file's lines as the baked-directory library reads them; a file that cannot be
// opened fails the test that asked.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "marrowvale/baked/baked_dir.hpp"

namespace marrowvale::test {

inline std::vector<SceneryPlacement> read_placements(const std::filesystem::path& file) {
  std::vector<SceneryPlacement> out;
  auto reader = PlacementFileReader::open(file);
  if (!reader) {
    ADD_FAILURE() << reader.error().report();
    return out;
  }
  while (auto p = reader->next()) {
    if (!*p) break;
    out.push_back(**p);
  }
  return out;
}

}  // namespace marrowvale::test
