/*
 * Tests the caches a Storage handle keeps in storage::Shared: decoded registries, document modes,
 * renderings and searches, each of which counts hits and builds. Counts takes a snapshot of the
 * six registry, mode and rendering counters, so each step can be compared against one expected
 * tuple. The tests check four things. Repeated reads of unchanged rows hit the caches. Copies of a
 * Storage share one Shared, while a separately made handle starts empty. Registries, modes and
 * renderings drop the least recently read entry once past their limits. Renderings of oversized
 * rows are not kept.
 */
#include "storage/handle/shared.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/page_workspace.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"

namespace ostrel {
namespace {

using testing::make_storage;

// What one handle's row caches have counted so far.
struct Counts {
  // The fields are in the order of the Counts{...} literals below: hits, then builds, for each
  // cache.
  size_t registry_hits, registry_builds, mode_hits, mode_builds, rendering_hits, rendering_builds;

  bool operator==(const Counts&) const = default;
};

Counts counts(const Storage& storage) {
  const storage::Shared& shared = storage.shared();
  return Counts{shared.registries.hits(), shared.registries.builds(), shared.modes.hits(),
                shared.modes.builds(),    shared.renderings.hits(),  shared.renderings.builds()};
}

// Lets gtest print both sides of a failed Counts comparison.
std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "registries " << c.registry_hits << "/" << c.registry_builds << ", modes " << c.mode_hits << "/"
             << c.mode_builds << ", renderings " << c.rendering_hits << "/" << c.rendering_builds
             << " (hits/builds)";
}

void read(const Storage& storage, const std::string& workspace_id, const std::string& document_id) {
  auto result = storage.read_document(workspace_id, document_id, 0, 100);
  ASSERT_TRUE(result) << result.error().chain();
}

std::string page_id(size_t i) { return "p" + std::to_string(i); }

class HandleCachesTest : public ::testing::Test {
 protected:
  // Workspace id holding pages p0.. of the given contents.
  void add_workspace(const std::string& id, const std::vector<std::string>& contents) {
    std::vector<testing::PageSpec> pages;
    for (size_t i = 0; i < contents.size(); ++i) {
      // Every page has the title "T", so only the content tells pages apart.
      pages.push_back({.id = page_id(i), .title = "T", .content = contents[i]});
    }
    testing::add_page_workspace(dir_, id, pages);
  }

  testing::TempDataDir dir_;
};

TEST_F(HandleCachesTest, AReadOfUnchangedRowsHitsEveryCache) {
  add_workspace("ws", {"one", "two"});
  const Storage storage = make_storage(dir_.path());
  read(storage, "ws", "p0");
  // The first read builds once in each of the three caches and hits none.
  EXPECT_EQ(counts(storage), (Counts{0, 1, 0, 1, 0, 1}));
  read(storage, "ws", "p0");
  // Reading the same document again hits all three caches and builds nothing.
  EXPECT_EQ(counts(storage), (Counts{1, 1, 1, 1, 1, 1}));
  ASSERT_TRUE(storage.list_documents("ws", 0, 10));
  // Listing uses the registry and modes but renders nothing, so only those two hit counts rise, to
  // 2.
  EXPECT_EQ(counts(storage), (Counts{2, 1, 2, 1, 1, 1}));

  // The first search has nothing to compare against; the second finds both texts.
  for (const size_t hits : {size_t{0}, size_t{2}}) {
    auto found = storage.search("ws", "o", 0, 10);
    ASSERT_TRUE(found) << found.error().chain();
    EXPECT_EQ(found->at("total"), 2);
    EXPECT_EQ(storage.shared().searches.hits(), hits);
  }
}

TEST_F(HandleCachesTest, CopiesShareTheCachesAndAnotherHandleHasItsOwn) {
  add_workspace("ws", {"one"});
  const Storage storage = make_storage(dir_.path());
  const Storage copy = storage;
  read(storage, "ws", "p0");
  read(copy, "ws", "p0");
  // The equal addresses show that a copy holds the same Shared object, not a Shared of its own.
  EXPECT_EQ(&copy.shared(), &storage.shared());
  EXPECT_EQ(counts(storage), (Counts{1, 1, 1, 1, 1, 1}));

  const Storage other = make_storage(dir_.path());
  read(other, "ws", "p0");
  // A handle made separately from the same folder starts with its own empty caches, and its read
  // leaves the first handle's counts unchanged.
  EXPECT_EQ(counts(other), (Counts{0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(counts(storage), (Counts{1, 1, 1, 1, 1, 1}));
}

TEST_F(HandleCachesTest, RegistriesAndModesDropTheLeastRecentlyReadWorkspace) {
  // One workspace more than the larger of the two limits, so by the end of the loop both caches
  // have dropped ws0.
  const size_t workspaces = std::max(storage::kCachedRegistries, storage::kCachedModes) + 1;
  for (size_t i = 0; i < workspaces; ++i) add_workspace("ws" + std::to_string(i), {"x"});
  const Storage storage = make_storage(dir_.path());
  for (size_t i = 0; i < workspaces; ++i) read(storage, "ws" + std::to_string(i), "p0");
  const Counts filled = counts(storage);
  EXPECT_EQ(filled.registry_builds, workspaces);
  EXPECT_EQ(filled.mode_builds, workspaces);

  read(storage, "ws0", "p0");  // dropped by the last workspace
  Counts after = counts(storage);
  EXPECT_EQ(after.registry_builds, workspaces + 1);
  EXPECT_EQ(after.mode_builds, workspaces + 1);
  read(storage, "ws" + std::to_string(workspaces - 1), "p0");  // still kept
  after = counts(storage);
  EXPECT_EQ(after.registry_hits, filled.registry_hits + 1);
  EXPECT_EQ(after.mode_hits, filled.mode_hits + 1);
}

TEST_F(HandleCachesTest, RenderingsDropTheLeastRecentlyReadDocument) {
  // One document more than the rendering limit, so p0 has been dropped when it is read again after
  // the loop.
  const size_t documents = storage::kCachedRenderings + 1;
  add_workspace("ws", std::vector<std::string>(documents, "x"));
  const Storage storage = make_storage(dir_.path());
  for (size_t i = 0; i < documents; ++i) read(storage, "ws", page_id(i));
  EXPECT_EQ(counts(storage).rendering_builds, documents);

  read(storage, "ws", page_id(0));
  EXPECT_EQ(counts(storage).rendering_builds, documents + 1);
  // The last document read before p0 is still kept, and this read gives the only rendering hit.
  read(storage, "ws", page_id(documents - 1));
  EXPECT_EQ(counts(storage).rendering_hits, 1u);
}

TEST_F(HandleCachesTest, RenderingsOfRowsPastTheCutOffAreNotKept) {
  // p0's content alone is as long as the cut-off, so its rows pass it.
  add_workspace("ws", {std::string(storage::kMaxCachedRenderingRowBytes, 'x'), "small"});
  const Storage storage = make_storage(dir_.path());
  for (int pass = 0; pass < 2; ++pass) {
    read(storage, "ws", "p0");
    read(storage, "ws", "p1");
  }
  EXPECT_EQ(counts(storage).rendering_builds, 3u);  // p0 twice, p1 once
  // The single hit is p1's second read, so an uncached p0 between the two reads does not cost p1
  // its entry.
  EXPECT_EQ(counts(storage).rendering_hits, 1u);
}

}  // namespace
}  // namespace ostrel
