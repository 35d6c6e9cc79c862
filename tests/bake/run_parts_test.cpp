#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "marrowvale/bake/run.hpp"

namespace marrowvale {
namespace {

// Each value as many times as it says, values in the order given.
std::vector<std::uint64_t> repeated(std::initializer_list<std::pair<std::uint64_t, std::size_t>> runs) {
  std::vector<std::uint64_t> out;
  for (const auto& [value, times] : runs) out.insert(out.end(), times, value);
  return out;
}

struct SummaryCase {
  std::vector<std::uint64_t> counts;
  std::optional<DistributionSummary> expected;
};

TEST(DistributionSummary, MinMedianMaxTotalNonzero) {
  const SummaryCase cases[] = {
      {{}, std::nullopt},
      {{5}, DistributionSummary{5, 5, 5, 5, 1}},
      {{3, 0, 7, 1}, DistributionSummary{0, 3, 7, 11, 3}},  // upper middle of an even count
      {{9, 2}, DistributionSummary{2, 9, 9, 11, 2}},
      {{0, 0, 0}, DistributionSummary{0, 0, 0, 0, 0}},
      {{4, 1, 4, 8, 2}, DistributionSummary{1, 4, 8, 19, 5}},
      // A world's worth of counts in a narrow range: the middle found by tallying each count.
      {repeated({{2, 33}, {7, 31}}), DistributionSummary{2, 2, 7, 283, 64}},  // index 32 is the last 2
      {repeated({{7, 31}, {0, 32}, {3, 1}}), DistributionSummary{0, 3, 7, 220, 32}},
  };
  for (const auto& c : cases) EXPECT_EQ(distribution_summary(c.counts), c.expected);
}

}  // namespace
}  // namespace marrowvale
