#include "documents/search_match.h"

#include <algorithm>

#include "documents/unicode_text.h"
#include "params/limits.h"

namespace ostrel::documents {

Result<std::string> search_needle(std::string_view query) {
  const std::string_view trimmed = trim_white_space(query);
  if (query.size() > limits::kSearchQueryMaxBytes || trimmed.empty()) {
    return fail("query must contain 1.." OSTREL_TEXT(OSTREL_SEARCH_QUERY_MAX_BYTES) " bytes of nonblank text");
  }
  return lower_case(trimmed);
}

std::optional<SearchHit> match_document(std::string_view document_id, const RenderedDocument& rendered,
                                        std::string_view needle) {
  // The title is tested first so that the Markdown is lower-cased only when needed.
  const bool title_match = contains(lower_case(rendered.title), needle);
  if (!title_match && !contains(lower_case(rendered.markdown), needle)) return std::nullopt;
  return SearchHit{std::string(document_id), rendered.title,
                   std::string(scalar_prefix(rendered.markdown, kSnippetChars)), title_match};
}

std::pair<bool, std::string_view> search_result_order(const SearchHit& hit) {
  return {!hit.title_match, hit.document_id};
}

void sort_search_hits(std::vector<SearchHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
    return search_result_order(a) < search_result_order(b);
  });
}

nlohmann::json search_hit_json(const SearchHit& hit) {
  return nlohmann::json{{"documentId", hit.document_id},
                        {"snippet", hit.snippet},
                        {"title", hit.title},
                        {"titleMatch", hit.title_match}};
}

}  // namespace ostrel::documents
