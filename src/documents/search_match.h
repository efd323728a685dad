// Matching of rendered documents against a search query, ignoring case by
// lower-casing both sides, and the order in which hits are returned.

#ifndef OSTREL_DOCUMENTS_SEARCH_MATCH_H_
#define OSTREL_DOCUMENTS_SEARCH_MATCH_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/markdown.h"
#include "support/error.h"

namespace ostrel::documents {

inline constexpr uint64_t kSnippetChars = 400;

struct SearchHit {
  std::string document_id;  // the registry entry's id
  std::string title;        // the rendered title
  std::string snippet;      // the first kSnippetChars scalar values of the Markdown
  bool title_match = false;
};

// The needle of a query: its trimmed, lower-cased form. Fails with "query must
// contain 1..1000 bytes of nonblank text" when the query is longer than 1000 bytes
// or blank.
Result<std::string> search_needle(std::string_view query);

// What matching needs of one rendered document, worked out once so that it can be
// kept and matched against any number of queries.
struct SearchText {
  std::string title;           // as rendered
  std::string lower_title;     // lower-cased
  std::string lower_markdown;  // lower-cased
  std::string snippet;         // the first kSnippetChars scalar values of the Markdown as rendered
};

// The rendering's title, its title and Markdown lower-cased, and its snippet.
SearchText search_text(const RenderedDocument& rendered);

// A hit when the title, or else the Markdown, contains `needle` once lower-cased;
// nothing otherwise. REQUIRES: needle comes from search_needle.
std::optional<SearchHit> match_search_text(std::string_view document_id, const SearchText& text,
                                           std::string_view needle);

// match_search_text of the rendering's search_text.
std::optional<SearchHit> match_document(std::string_view document_id, const RenderedDocument& rendered,
                                        std::string_view needle);

// The sort key of a hit: title matches first, then ids in byte order.
std::pair<bool, std::string_view> search_result_order(const SearchHit& hit);

// Stable sort of `hits` by search_result_order.
void sort_search_hits(std::vector<SearchHit>& hits);

// {"documentId", "snippet", "title", "titleMatch"}.
nlohmann::json search_hit_json(const SearchHit& hit);

}  // namespace ostrel::documents

#endif  // OSTREL_DOCUMENTS_SEARCH_MATCH_H_
