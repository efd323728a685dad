// The limits and defaults of the tools, each stated once. The checks take the numbers;
// the published descriptions and the error messages take the same numbers as text,
// which is why each one is a macro token first (a constant cannot be spelled into a
// string literal).

#ifndef OSTREL_PARAMS_LIMITS_H_
#define OSTREL_PARAMS_LIMITS_H_

#include <cstddef>
#include <cstdint>

#define OSTREL_TEXT_OF(token) #token
#define OSTREL_TEXT(token) OSTREL_TEXT_OF(token)

// ostrel_list_documents
#define OSTREL_LIST_LIMIT_DEFAULT 100
#define OSTREL_LIST_LIMIT_MAX 200
// ostrel_read_document: the window, in Unicode scalar characters
#define OSTREL_READ_MAX_CHARS_DEFAULT 20000
#define OSTREL_READ_MAX_CHARS_MAX 100000
// ostrel_search_documents
#define OSTREL_SEARCH_LIMIT_DEFAULT 20
#define OSTREL_SEARCH_LIMIT_MAX 100
#define OSTREL_SEARCH_QUERY_MAX_BYTES 1000
// ostrel_create_document
#define OSTREL_TITLE_MAX_CHARS 500
#define OSTREL_CONTENT_MAX_BYTES 100000
// Document ids chosen by the caller
#define OSTREL_DOCUMENT_ID_MAX_BYTES 128

namespace ostrel::limits {

// Offsets default to the start everywhere.
inline constexpr std::uint64_t kDefaultOffset = 0;
inline constexpr std::uint64_t kListLimitDefault = OSTREL_LIST_LIMIT_DEFAULT;
inline constexpr std::uint64_t kListLimitMax = OSTREL_LIST_LIMIT_MAX;
inline constexpr std::uint64_t kReadMaxCharsDefault = OSTREL_READ_MAX_CHARS_DEFAULT;
inline constexpr std::uint64_t kReadMaxCharsMax = OSTREL_READ_MAX_CHARS_MAX;
inline constexpr std::uint64_t kSearchLimitDefault = OSTREL_SEARCH_LIMIT_DEFAULT;
inline constexpr std::uint64_t kSearchLimitMax = OSTREL_SEARCH_LIMIT_MAX;
inline constexpr std::size_t kSearchQueryMaxBytes = OSTREL_SEARCH_QUERY_MAX_BYTES;
inline constexpr std::uint64_t kTitleMaxChars = OSTREL_TITLE_MAX_CHARS;
inline constexpr std::size_t kContentMaxBytes = OSTREL_CONTENT_MAX_BYTES;
inline constexpr std::size_t kDocumentIdMaxBytes = OSTREL_DOCUMENT_ID_MAX_BYTES;

}  // namespace ostrel::limits

#endif  // OSTREL_PARAMS_LIMITS_H_
