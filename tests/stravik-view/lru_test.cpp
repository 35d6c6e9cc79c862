// The cache behind --cache-mib: bounded by the bytes it keeps, least recently used out first.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lru.hpp"

namespace marrowvale::view {
namespace {

std::shared_ptr<const std::string> text(const char* s) { return std::make_shared<const std::string>(s); }

TEST(ByteLru, KeepsWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  // The sizes passed to put are stated, not measured from the strings, so these one-letter texts
  // can stand for 40 bytes each.
  ByteLru<int, std::string> cache(100);
  cache.put(1, text("a"), 40);
  cache.put(2, text("b"), 40);
  ASSERT_NE(cache.get(1), nullptr);  // 1 is now more recent than 2
  // Keeping all three would take 120 of 100 bytes, so one goes; without the get above it would be
  // 1.
  cache.put(3, text("c"), 40);
  EXPECT_EQ(cache.get(2), nullptr);
  EXPECT_EQ(*cache.get(1), "a");
  EXPECT_EQ(*cache.get(3), "c");
  EXPECT_EQ(cache.used_bytes(), 80u);
}

TEST(ByteLru, AnEntryLargerThanTheBudgetIsNotKeptAndAReplacementIsCountedOnce) {
  ByteLru<int, std::string> cache(100);
  cache.put(1, text("a"), 60);
  // One byte over the budget is refused outright, and 1 must not be evicted for it.
  cache.put(2, text("huge"), 101);
  EXPECT_EQ(cache.get(2), nullptr);
  EXPECT_EQ(*cache.get(1), "a");
  // Adding 70 without subtracting the old 60 would give 130.
  cache.put(1, text("A"), 70);
  EXPECT_EQ(*cache.get(1), "A");
  EXPECT_EQ(cache.used_bytes(), 70u);
}

TEST(ByteLru, AZeroBudgetKeepsNothing) {
  ByteLru<int, std::string> cache(0);
  cache.put(1, text("a"), 1);
  EXPECT_EQ(cache.get(1), nullptr);
  EXPECT_EQ(cache.used_bytes(), 0u);
}

}  // namespace
}  // namespace marrowvale::view
