// Unicode text rules shared by rendering, reading and searching: trimming by the
// White_Space property, lower-casing by the default (root-locale) full mapping, and
// counting and cutting UTF-8 text in Unicode scalar values rather than bytes.

#ifndef OSTREL_DOCUMENTS_UNICODE_TEXT_H_
#define OSTREL_DOCUMENTS_UNICODE_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::documents {

// The byte offset just after the scalar value that starts at `pos`. An ill-formed
// sequence counts as one scalar value over its maximal subpart, as a decoder that
// substitutes U+FFFD would see it. REQUIRES: pos < text.size().
size_t next_scalar_end(std::string_view text, size_t pos);

// `text` without its leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// `text` lower-cased by the Unicode default full mapping with the Final_Sigma
// context and no language rules (not case folding: "SS" never meets "ß").
std::string lower_case(std::string_view text);

// True when `needle` occurs in `haystack` as a byte-exact substring.
bool contains(std::string_view haystack, std::string_view needle);

// The number of Unicode scalar values in `text`.
uint64_t scalar_count(std::string_view text);

// The first `count` scalar values of `text` (all of it when shorter).
std::string_view scalar_prefix(std::string_view text, uint64_t count);

}  // namespace ostrel::documents

#endif  // OSTREL_DOCUMENTS_UNICODE_TEXT_H_
