/*
 * Prepares query needles and per-document search text, matches them ignoring case by substring,
 * and orders the hits. A SearchText is worked out once from a rendering and can be matched against
 * many needles from search_needle.
 */
#include "documents/search_match.h"

#include <algorithm>

#include "documents/unicode_text.h"
#include "params/limits.h"

namespace ostrel::documents {

Result<std::string> search_needle(std::string_view query) {
  const std::string_view trimmed = trim_white_space(query);
  // The size limit applies to the untrimmed query, so surrounding blanks count toward it.
  if (query.size() > limits::kSearchQueryMaxBytes || trimmed.empty()) {
    return fail("query must contain 1.." OSTREL_TEXT(OSTREL_SEARCH_QUERY_MAX_BYTES) " bytes of nonblank text");
  }
  return lower_case(trimmed);
}

SearchText search_text(const RenderedDocument& rendered) {
  // The snippet is cut from the Markdown as rendered, not lower-cased.
  return SearchText{rendered.title, lower_case(rendered.title), lower_case(rendered.markdown),
                    std::string(scalar_prefix(rendered.markdown, kSnippetChars))};
}

std::optional<SearchHit> match_search_text(std::string_view document_id, const SearchText& text,
                                           std::string_view needle) {
  // The title is tested first, so title_match is set even though the Markdown, which begins with
  // the title heading, would match too.
  const bool title_match = contains(text.lower_title, needle);
  if (!title_match && !contains(text.lower_markdown, needle)) return std::nullopt;
  return SearchHit{std::string(document_id), text.title, text.snippet, title_match};
}

std::optional<SearchHit> match_document(std::string_view document_id, const RenderedDocument& rendered,
                                        std::string_view needle) {
  return match_search_text(document_id, search_text(rendered), needle);
}

std::pair<bool, std::string_view> search_result_order(const SearchHit& hit) {
  // false sorts before true, so negating title_match puts title hits first.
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
