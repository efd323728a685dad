// Absolute http and https URLs read the way web browsers read them (the WHATWG URL
// rules, no base URL), reduced to what a link card needs: whether the text parses,
// and its credentials and host. Domains are mapped and checked with ICU's UTS #46
// data and go to ASCII through our own Punycode.

#ifndef OSTREL_CANVAS_HTTP_URL_H_
#define OSTREL_CANVAS_HTTP_URL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace ostrel::canvas {

// The authority of a parsed URL in its serialised form.
struct HttpUrl {
  std::string scheme;    // "http" or "https", lower-cased
  std::string username;  // percent-encoded; empty when none
  std::string password;  // percent-encoded; empty when none
  std::string host;      // an ASCII domain, a dotted IPv4 address or a bracketed IPv6 address
  std::optional<uint16_t> port;  // absent when not given or equal to the scheme's default
};

// Parses `input` as an absolute URL. Fails for text that is not UTF-8, for any scheme
// but http and https, and wherever the URL rules fail (bad host, port or credentials
// without a host); the path, query and fragment never fail and are not kept.
Result<HttpUrl> parse_http_url(std::string_view input);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_HTTP_URL_H_
