#include "documents/unicode_text.h"

#include <string.h>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace ostrel::documents {
namespace {

// ICU takes 32-bit lengths, so long texts are lower-cased piece by piece. A piece
// ends just after a blank or line feed when it can: neither is cased nor
// case-ignorable, so the Final_Sigma context never reaches across the cut.
constexpr size_t kLowerCaseChunkBytes = size_t{1} << 20;

size_t chunk_end(std::string_view text, size_t start) {
  if (text.size() - start <= kLowerCaseChunkBytes) return text.size();
  const size_t limit = start + kLowerCaseChunkBytes;
  const size_t sep = text.find_last_of(" \n", limit - 1);
  if (sep != std::string_view::npos && sep >= start) return sep + 1;
  size_t cut = limit;
  while (cut > start && U8_IS_TRAIL(static_cast<uint8_t>(text[cut]))) --cut;
  return cut > start ? cut : limit;
}

}  // namespace

size_t next_scalar_end(std::string_view text, size_t pos) {
  UChar32 c;
  U8_NEXT(text.data(), pos, text.size(), c);
  (void)c;
  return pos;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    UChar32 c;
    U8_NEXT(text.data(), pos, text.size(), c);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    if (begin == text.size()) begin = start;
    end = pos;
  }
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::string lower_case(std::string_view text) {
  // An ASCII letter's lowercase form is one ASCII letter whatever surrounds it, so a
  // text of ASCII alone needs no ICU; any other byte sends the whole text to ICU,
  // which then sees every context.
  std::string out(text);
  bool ascii = true;
  for (char& c : out) {
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ascii) return out;
  out.clear();
  icu::StringByteSink<std::string> sink(&out);
  for (size_t start = 0; start < text.size();) {
    const size_t end = chunk_end(text, start);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(text.data() + start, static_cast<int32_t>(end - start)),
                              sink, nullptr, status);
    if (U_FAILURE(status)) out.append(text.substr(start, end - start));
    start = end;
  }
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  // The C library's search skips ahead as Boyer-Moore does, stays linear for
  // repetitive texts (two-way for long needles), and needs no table built per call.
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

uint64_t scalar_count(std::string_view text) {
  uint64_t count = 0;
  for (size_t pos = 0; pos < text.size(); pos = next_scalar_end(text, pos)) ++count;
  return count;
}

std::string_view scalar_prefix(std::string_view text, uint64_t count) {
  size_t pos = 0;
  for (uint64_t taken = 0; taken < count && pos < text.size(); ++taken) pos = next_scalar_end(text, pos);
  return text.substr(0, pos);
}

}  // namespace ostrel::documents
