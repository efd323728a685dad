// The rule an external link card's address keeps: an explicit http or https URL that a
// browser reads with a host and without credentials.

#ifndef OSTREL_CANVAS_LINK_URL_H_
#define OSTREL_CANVAS_LINK_URL_H_

#include <string_view>

#include "support/error.h"

namespace ostrel::canvas {

// Fails with "External links must be explicit http:// or https:// URLs without
// whitespace" unless url has 1 to 4096 bytes, no Unicode white space and begins with
// exactly "https://" or "http://"; then with "Invalid external link URL" caused by the
// parser's error when it does not parse; then with "External links require a host and
// must not contain credentials" when it has no host, a user name or a password.
Result<void> check_link_url(std::string_view url);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_LINK_URL_H_
