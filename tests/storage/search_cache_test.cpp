#include "storage/cache/search_cache.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::storage {
namespace {

using documents::SearchText;
using namespace std::string_literals;

RowsDigest digest(uint8_t version) {
  RowsDigest digest{};
  digest.fill(version);
  return digest;
}

// A text telling where it belongs; every text of one markdown size costs the same.
std::shared_ptr<const SearchText> text(const std::string& title, size_t markdown_bytes = 100) {
  return std::make_shared<const SearchText>(SearchText{title, title, std::string(markdown_bytes, 'm'), title});
}

std::string title_of(const std::shared_ptr<const SearchText>& found) { return found ? found->title : "(none)"; }

// The bytes one document stored alone costs: the unit of the budgets below.
size_t document_bytes() {
  SearchCache cache(size_t{1} << 20);
  cache.call("w").store("d0", digest(1), text("t"));
  return cache.bytes();
}

TEST(SearchCache, KeptTextIsFoundOnlyUnderItsWorkspaceDocumentAndDigest) {
  SearchCache cache(size_t{1} << 20);
  cache.call("db1\0w"s).store("a", digest(1), text("a1"));
  struct Case {
    std::string workspace;
    const char* doc_id;
    uint8_t version;
    const char* found;
  };
  const Case cases[] = {
      {"db1\0w"s, "a", 1, "a1"},
      {"db1\0w"s, "a", 2, "(none)"},
      {"db1\0w"s, "b", 1, "(none)"},
      {"db2\0w"s, "a", 1, "(none)"},
      {"db1"s, "a", 1, "(none)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(title_of(cache.call(c.workspace).find(c.doc_id, digest(c.version))), c.found)
        << c.doc_id << " " << int(c.version);
  }
}

TEST(SearchCache, StoringANewerTextReplacesTheOlder) {
  SearchCache cache(size_t{1} << 20);
  cache.call("w").store("a", digest(1), text("a1"));
  const size_t one = cache.bytes();
  SearchCache::Call call = cache.call("w");
  call.store("a", digest(2), text("a2"));
  EXPECT_EQ(title_of(call.find("a", digest(1))), "(none)");
  EXPECT_EQ(title_of(call.find("a", digest(2))), "a2");
  EXPECT_EQ(cache.documents("w"), 1u);
  EXPECT_EQ(cache.bytes(), one);
}

TEST(SearchCache, ACallForgetsTheDocumentsItDidNotSee) {
  SearchCache cache(size_t{1} << 20);
  {
    SearchCache::Call first = cache.call("w");
    for (const char* id : {"a", "b", "c"}) first.store(id, digest(1), text(id));
  }
  cache.call("other").store("x", digest(1), text("x"));
  const size_t per_document = cache.bytes() / 4;
  SearchCache::Call second = cache.call("w");
  EXPECT_EQ(title_of(second.find("a", digest(1))), "a");
  EXPECT_EQ(title_of(second.find("b", digest(2))), "(none)");  // changed since: not seen as it was
  second.store("d", digest(1), text("d"));
  second.forget_unseen();
  EXPECT_EQ(cache.documents("w"), 2u);
  EXPECT_EQ(title_of(second.find("a", digest(1))), "a");
  EXPECT_EQ(title_of(second.find("d", digest(1))), "d");
  EXPECT_EQ(title_of(second.find("c", digest(1))), "(none)");
  EXPECT_EQ(cache.documents("other"), 1u);  // other workspaces are not this call's
  EXPECT_EQ(cache.bytes(), 3 * per_document);
}

TEST(SearchCache, ACallIsColdOnlyWhenItsWorkspaceKeepsNothing) {
  SearchCache cache(size_t{1} << 20);
  cache.call("other").store("x", digest(1), text("x"));
  SearchCache::Call first = cache.call("w");
  EXPECT_TRUE(first.cold());
  first.store("a", digest(1), text("a"));
  EXPECT_FALSE(cache.call("w").cold());
  cache.call("w").forget_unseen();  // a search that saw nothing: all was removed
  EXPECT_TRUE(cache.call("w").cold());
  EXPECT_FALSE(cache.call("other").cold());
}

TEST(SearchCache, BudgetDropsTheLeastRecentlySearchedOtherWorkspace) {
  const size_t unit = document_bytes();
  SearchCache cache(7 * unit);
  const auto fill = [&cache](const std::string& workspace) {
    SearchCache::Call call = cache.call(workspace);
    for (const char* id : {"a", "b", "c"}) call.store(id, digest(1), text(workspace + id));
  };
  fill("w1");
  fill("w2");
  EXPECT_EQ(title_of(cache.call("w1").find("a", digest(1))), "w1a");  // w1 now searched after w2
  fill("w3");
  EXPECT_EQ(cache.documents("w1"), 3u);
  EXPECT_EQ(cache.documents("w2"), 0u);
  EXPECT_EQ(cache.documents("w3"), 3u);
  EXPECT_LE(cache.bytes(), 7 * unit);
}

// Keeping the last documents of a scan in place of the first would leave nothing that
// the next scan, which starts at the first, could find.
TEST(SearchCache, AWorkspaceLargerThanTheBudgetKeepsItsFirstDocuments) {
  const size_t unit = document_bytes();
  SearchCache cache(5 * unit);
  for (int round = 0; round < 2; ++round) {
    SearchCache::Call call = cache.call("w");
    for (int i = 0; i < 10; ++i) {
      const std::string id = "d" + std::to_string(i);
      const bool kept = call.find(id, digest(1)) != nullptr;
      EXPECT_EQ(kept, round == 1 && i < 5) << round << " " << id;
      if (!kept) call.store(id, digest(1), text(id));
    }
    call.forget_unseen();
    EXPECT_EQ(cache.documents("w"), 5u);
    EXPECT_LE(cache.bytes(), 5 * unit);
  }
  // A text too large for the budget on its own is never kept, and drops nothing.
  cache.call("big").store("huge", digest(1), text("huge", 6 * unit));
  EXPECT_EQ(cache.documents("big"), 0u);
  EXPECT_EQ(cache.documents("w"), 5u);
}

// Threads search more workspaces than the budget holds: every text found is the one
// stored for that workspace, document and digest, and the budget holds throughout.
TEST(SearchCache, ParallelCallsFindOnlyTheirOwnTextsWithinTheBudget) {
  const size_t unit = document_bytes();
  constexpr int kWorkspaces = 6;
  constexpr int kDocuments = 20;
  SearchCache cache(3 * kDocuments * unit);  // half the workspaces
  std::atomic<int> wrong = 0;
  std::atomic<int> over_budget = 0;
  std::atomic<int> found = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        // Each thread searches one workspace a few times in a row, as its rows change now and then.
        const std::string workspace = "w" + std::to_string((t + round / 4) % kWorkspaces);
        const auto version = static_cast<uint8_t>(round / 10);
        SearchCache::Call call = cache.call(workspace);
        for (int d = 0; d < kDocuments; ++d) {
          const std::string id = "d" + std::to_string(d);
          const std::string expected = workspace + "/" + id + "/" + std::to_string(version);
          if (auto kept = call.find(id, digest(version))) {
            ++found;
            if (kept->title != expected) ++wrong;
          } else {
            call.store(id, digest(version), text(expected));
          }
          if (cache.bytes() > 3 * kDocuments * unit) ++over_budget;
        }
        call.forget_unseen();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(over_budget, 0);
  EXPECT_GT(found, 0);
}

}  // namespace
}  // namespace ostrel::storage
