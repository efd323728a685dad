/*
 * Tests RowCache<size_t> through a helper whose builder counts its runs and returns the rows' byte
 * count, so built_, hits() and builds() show whether a get reused a kept value. As the cases use
 * them, the constructor takes an entry count and then a byte cut-off on the rows. The cases cover
 * reuse only for equal rows under the same key, dropping the least recently used entry once the
 * count is full, the byte cut-off, and failed builds not being kept.
 */
#include "storage/cache/row_cache.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::storage {
namespace {

// Rows of one update per text; the same texts give equal rows.
DocRows rows_of(const std::vector<std::string>& updates) {
  DocRows rows;
  // Each text becomes one update of its bytes, so an empty text still adds an empty update: {"xy",
  // ""} gives two updates and differs from {"xy"} although the bytes are the same.
  for (const std::string& update : updates) rows.updates.emplace_back(update.begin(), update.end());
  return rows;
}

// A cache of the rows' byte count that counts the values it builds.
class RowCacheTest : public ::testing::Test {
 protected:
  Result<std::shared_ptr<const size_t>> get(RowCache<size_t>& cache, const std::string& key, const DocRows& rows) {
    // The builder runs only on a miss and receives the rows the cache is given; its value is their
    // total byte count, e.g. 10 for {"12345", "67890"}.
    return cache.get(key, rows, [this](const DocRows& stored) -> Result<std::shared_ptr<const size_t>> {
      ++built_;
      return std::make_shared<const size_t>(stored.bytes());
    });
  }

  int built_ = 0;
};

TEST_F(RowCacheTest, TheSameRowsUnderTheSameKeyHitAndOtherRowsBuildAgain) {
  RowCache<size_t> cache(4, 1024);
  auto first = get(cache, "a", rows_of({"xy"}));
  auto again = get(cache, "a", rows_of({"xy"}));
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*again, *first);  // the kept value itself
  EXPECT_EQ(built_, 1);
  EXPECT_EQ(cache.hits(), 1u);

  struct Case {
    const char* key;
    std::vector<std::string> updates;
  };
  // Each case changes one thing from the kept ("a", {"xy"}): the bytes, the number of updates with
  // equal bytes, or the key; every one must build.
  for (const Case& c : {Case{"a", {"xz"}}, Case{"a", {"xy", ""}}, Case{"b", {"xy"}}}) {
    const int before = built_;
    auto value = get(cache, c.key, rows_of(c.updates));
    ASSERT_TRUE(value);
    EXPECT_EQ(built_, before + 1) << c.key << " " << c.updates.size();
  }
  EXPECT_EQ(cache.hits(), 1u);
  // One build from the first get plus one per case; the only hit is still the second get of the
  // same rows.
  EXPECT_EQ(cache.builds(), 4u);
}

TEST_F(RowCacheTest, AFullCacheDropsTheLeastRecentlyUsedValue) {
  RowCache<size_t> cache(2, 1024);
  const DocRows rows = rows_of({"r"});
  ASSERT_TRUE(get(cache, "a", rows));
  ASSERT_TRUE(get(cache, "b", rows));
  ASSERT_TRUE(get(cache, "a", rows));  // a is now the most recently used
  ASSERT_TRUE(get(cache, "c", rows));  // drops b
  ASSERT_EQ(built_, 3);

  // a and c were kept, so these two gets are hits; b was dropped and builds again, which gives 3
  // hits: the earlier a plus these two.
  ASSERT_TRUE(get(cache, "a", rows));
  ASSERT_TRUE(get(cache, "c", rows));
  EXPECT_EQ(built_, 3);
  ASSERT_TRUE(get(cache, "b", rows));
  EXPECT_EQ(built_, 4);
  EXPECT_EQ(cache.hits(), 3u);
}

TEST_F(RowCacheTest, RowsPastTheSizeCutOffAreBuiltEveryTime) {
  // With a cut-off of 10 bytes, 5 + 5 bytes are kept, while 5 + 6 = 11 bytes are built on both
  // gets.
  RowCache<size_t> cache(4, 10);
  struct Case {
    std::vector<std::string> updates;
    int builds_for_two_gets;
  };
  const Case cases[] = {
      {{"12345", "67890"}, 1},   // exactly the cut-off is kept
      {{"12345", "678901"}, 2},  // one byte more is not
  };
  for (const Case& c : cases) {
    const int before = built_;
    const DocRows rows = rows_of(c.updates);
    ASSERT_TRUE(get(cache, "k", rows));
    ASSERT_TRUE(get(cache, "k", rows));
    EXPECT_EQ(built_ - before, c.builds_for_two_gets) << rows.bytes();
  }
  // The large rows dropped nothing that was kept.
  EXPECT_EQ(**get(cache, "k", rows_of({"12345", "67890"})), 10u);
  // One build for the kept 10-byte rows, two for the 11-byte rows, and none for this get.
  EXPECT_EQ(built_, 3);
}

TEST_F(RowCacheTest, AFailedBuildIsNotKept) {
  RowCache<size_t> cache(4, 1024);
  int attempts = 0;
  // Fails on every call; the cache must pass the error through and keep nothing, so the second get
  // runs the builder again.
  const auto failing = [&attempts](const DocRows&) -> Result<std::shared_ptr<const size_t>> {
    ++attempts;
    return fail("broken");
  };
  const DocRows rows = rows_of({"r"});
  for (int i = 0; i < 2; ++i) {
    auto value = cache.get("k", rows, failing);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message(), "broken");
  }
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(cache.hits(), 0u);
}

}  // namespace
}  // namespace ostrel::storage
