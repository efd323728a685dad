// What searches keep between calls of each document they rendered: its search text,
// under the workspace, the document id and the digest of the rows it was rendered
// from. A search still reads every row inside its own transaction and uses a kept
// text only when those rows have the same digest, so it always answers for the
// database as it is at that moment. It keeps a digest where the row caches keep the
// rows themselves: the rows of a whole workspace would outweigh the texts. Memory is
// bounded by a byte budget.

#ifndef OSTREL_STORAGE_CACHE_SEARCH_CACHE_H_
#define OSTREL_STORAGE_CACHE_SEARCH_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "documents/search_match.h"
#include "storage/docs/rows_digest.h"

namespace ostrel::storage {

// A page of twenty paragraphs keeps about 2.7 KB (its lower-cased Markdown, snippet
// and titles), so a workspace of 10,000 such pages takes 27 MiB: this holds two of
// them, and stays below the rows those pages are read from (80 MB).
inline constexpr size_t kSearchCacheBudget = size_t{64} << 20;

// Thread-safe. When a store would pass the budget, the least recently searched other
// workspaces are dropped whole; when the workspace being searched fills the budget
// alone, its further documents are not kept (keeping them would push out the ones the
// next search reads first, so that no search would ever find one).
class SearchCache {
 public:
  explicit SearchCache(size_t byte_budget) : budget_(byte_budget) {}
  SearchCache(const SearchCache&) = delete;
  SearchCache& operator=(const SearchCache&) = delete;

  // One search of one workspace: what it finds is marked seen by it.
  class Call {
   public:
    // The text kept for doc_id when it was rendered from rows of this digest; else null.
    std::shared_ptr<const documents::SearchText> find(std::string_view doc_id, const RowsDigest& digest);

    // Keeps text, rendered from rows of this digest, in place of doc_id's older one.
    void store(std::string_view doc_id, const RowsDigest& digest, std::shared_ptr<const documents::SearchText> text);

    // True when the workspace had no document kept as the call began: then nothing
    // can be found, and the caller need not hash rows before it renders them.
    bool cold() const { return cold_; }

    // Drops the workspace's documents this call neither found nor stored: those
    // trashed or removed since. REQUIRES: the call has looked up every active document.
    void forget_unseen();

   private:
    friend class SearchCache;
    Call(SearchCache& cache, std::string workspace, uint64_t number, bool cold)
        : cache_(cache), workspace_(std::move(workspace)), number_(number), cold_(cold) {}

    SearchCache& cache_;
    std::string workspace_;
    uint64_t number_;
    bool cold_;
  };

  // A search of workspace, a key that tells one workspace database from every other.
  Call call(std::string workspace);

  // The bytes kept now, as counted against the budget.
  size_t bytes() const;

  // The number of documents kept for workspace.
  size_t documents(std::string_view workspace) const;

  // How many finds returned a kept text.
  size_t hits() const;

 private:
  struct Document {
    RowsDigest digest;
    std::shared_ptr<const documents::SearchText> text;
    size_t bytes = 0;
    uint64_t seen = 0;  // the number of the last call that found or stored it
  };
  struct Hash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  using Documents = std::unordered_map<std::string, Document, Hash, std::equal_to<>>;
  struct Workspace {
    Documents documents;
    size_t bytes = 0;
    uint64_t used = 0;  // the number of the last call that searched it
  };

  Workspace* find_workspace(std::string_view workspace);  // REQUIRES: mutex_ held
  // Drops the least recently searched workspace but this one; false when there is none.
  bool drop_workspace_other_than(std::string_view workspace);  // REQUIRES: mutex_ held

  const size_t budget_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Workspace, Hash, std::equal_to<>> workspaces_;
  size_t bytes_ = 0;
  uint64_t calls_ = 0;
  size_t hits_ = 0;
};

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_CACHE_SEARCH_CACHE_H_
