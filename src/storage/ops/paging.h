// The paging rule of the listing and search results: a window of at most `limit`
// elements from `offset`, with "total", "hasMore" and "nextOffset" describing it.

#ifndef OSTREL_STORAGE_OPS_PAGING_H_
#define OSTREL_STORAGE_OPS_PAGING_H_

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace ostrel::storage {

struct Page {
  uint64_t begin;  // the page is the list's elements [begin, end)
  uint64_t end;
  uint64_t total;
  bool has_more;
  std::optional<uint64_t> next_offset;  // end when has_more
};

// The page of a list of total elements; offset + page length saturates instead of
// wrapping, so an offset near the largest value gives an empty last page.
Page page_of(uint64_t total, uint64_t offset, uint64_t limit);

// Sets "total", "hasMore" and "nextOffset" (null when there is no more) on result.
void add_paging(nlohmann::json& result, const Page& page);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_OPS_PAGING_H_
