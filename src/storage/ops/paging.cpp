/*
 * Clamps a requested window to the list and reports whether more follows.
 */
#include "storage/ops/paging.h"

#include <algorithm>
#include <limits>

namespace ostrel::storage {

// With total 10, offset 8 and limit 5: begin 8, length 2, end 10, so has_more is false.
Page page_of(uint64_t total, uint64_t offset, uint64_t limit) {
  const uint64_t begin = std::min(offset, total);
  const uint64_t length = std::min(limit, total - begin);
  // An offset past total gives length 0 and end equal to offset, which is never below total.
  const uint64_t end = offset > std::numeric_limits<uint64_t>::max() - length ? std::numeric_limits<uint64_t>::max()
                                                                               : offset + length;
  const bool has_more = end < total;
  return Page{begin, begin + length, total, has_more, has_more ? std::optional<uint64_t>(end) : std::nullopt};
}

void add_paging(nlohmann::json& result, const Page& page) {
  result["total"] = page.total;
  result["hasMore"] = page.has_more;
  result["nextOffset"] = page.next_offset ? nlohmann::json(*page.next_offset) : nlohmann::json(nullptr);
}

}  // namespace ostrel::storage
