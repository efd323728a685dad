/*
 * Checks an external link address in three stages, cheapest first. The first stage checks byte
 * length, Unicode white space and an exact lower-case scheme prefix. The second is a full parse by
 * parse_http_url, and the third looks at the parsed host and credentials.
 */
#include "canvas/link_url.h"

#include <cstdint>

#include <unicode/utf8.h>

#include "canvas/http_url.h"
#include "params/limits.h"

namespace ostrel::canvas {
namespace {

bool is_white_space(UChar32 c) {
  // This is the set of code points with the Unicode White_Space property.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool has_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // On an ill-formed sequence U8_NEXT yields a negative c, which is not white space. Bad UTF-8
    // therefore passes this check and is left for parse_http_url to refuse.
    U8_NEXT(bytes, i, length, c);
    if (is_white_space(c)) return true;
  }
  return false;
}

}  // namespace

Result<void> check_link_url(std::string_view url) {
  if (url.empty() || url.size() > limits::kLinkUrlMaxBytes || has_white_space(url) ||
      !(url.starts_with("https://") || url.starts_with("http://"))) {
    return fail("External links must be explicit http:// or https:// URLs without whitespace");
  }
  const auto parsed = parse_http_url(url);
  if (!parsed) return std::unexpected(Error::caused_by("Invalid external link URL", parsed.error()));
  if (parsed->host.empty() || !parsed->username.empty() || !parsed->password.empty()) {
    return fail("External links require a host and must not contain credentials");
  }
  return {};
}

}  // namespace ostrel::canvas
