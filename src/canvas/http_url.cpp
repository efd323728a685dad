/*
 * Parses a text into the scheme, credentials, canonical host and non-default port of an http or
 * https URL, in the manner of a web URL parser. parse_http_url checks UTF-8, strips the input,
 * reads the scheme and skips slashes. It then cuts the authority up to the first '/', '?', '#' or
 * backslash; nothing after that is read. The authority splits at its last '@' into percent-encoded
 * credentials and a host. parse_host canonicalises the host: bracketed text as IPv6, otherwise
 * percent-decoded, mapped to ASCII by domain_to_ascii, and read again as IPv4 when its last label
 * is numeric.
 */
#include "canvas/http_url.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/ustring.h>

#include "canvas/punycode.h"
#include "support/hex_digit.h"
#include "support/utf8_text.h"

namespace ostrel::canvas {
namespace {

constexpr uint64_t kNumberCap = uint64_t{1} << 40;  // above every valid part; keeps the sums from overflowing

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
std::string clean_input(std::string_view input) {
  // Bytes are compared unsigned, so bytes of 0x80 and up (every byte of a non-ASCII character) are
  // never trimmed.
  size_t begin = 0;
  size_t end = input.size();
  while (begin < end && static_cast<uint8_t>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<uint8_t>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool in_userinfo_set(uint8_t b) {
  static constexpr std::string_view kEncoded = " \"#<>?`{}/:;=@[\\]^|";
  // Controls, bytes above 0x7E and the listed punctuation are percent-encoded with uppercase hex,
  // so "a b" becomes "a%20b" and '@' becomes "%40".
  return b <= 0x1F || b > 0x7E || kEncoded.find(static_cast<char>(b)) != std::string_view::npos;
}

void append_userinfo_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (in_userinfo_set(b)) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(c);
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a '%' followed by two hex digits is decoded: "%41" gives "A", while "%4" or "%zz" stays
    // as it is. Decoded bytes need not form valid UTF-8.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal; none when not a number.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // The prefix is removed before any digit is read, so "0x" alone reads as 0 because no digit is
  // left to reject, and "08" is no number because 8 is not an octal digit.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (const char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = std::min(value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit), kNumberCap);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    // Always at least one part: "" gives one empty part, "a..b" gives "a", "" and "b", and a
    // trailing dot gives an empty last part.
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A domain whose last label is a number is read as an IPv4 address, so "0x7f.1" is 127.0.0.1.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is ignored, so "1.2.3.4." counts; a domain made only of empty parts is never
  // numeric.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // A label of decimal digits answers at once. Otherwise the label counts when it reads as a hex
  // or octal number, so "foo.0x1f" is an address while "foo.0xg" is a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("IPv4 address has more than four parts");
  std::vector<uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return fail("IPv4 address part is not a number");
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    // Every part but the last must fit one byte; the last part fills all the bytes that are left.
    if (numbers[i] > 255) return fail("IPv4 address part exceeds 255");
  }
  // With n parts the last may use 5 - n bytes: below 256 for four parts, below 2^32 for one. For
  // "192.168.257" the limit is 2^16, and 257 + (192 << 24) + (168 << 16) prints as 192.168.1.1.
  const uint64_t last_limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return fail("IPv4 address is out of range");
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Reads the text between the brackets into eight 16-bit pieces. A "::" records in compress the
// piece index where the gap begins, and the pieces read after it are afterwards swapped to the end
// of the array.
Result<std::array<uint16_t, 8>> parse_ipv6_pieces(std::string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  const auto at = [&](size_t i) { return i < in.size() ? in[i] : '\0'; };
  const auto bad = [] { return std::unexpected(Error("invalid IPv6 address")); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad();
    p += 2;
    // A leading colon must be part of "::". Piece 0 stays zero and the gap begins at 1.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return bad();
    if (in[p] == ':') {
      if (compress) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    // At most four hex digits make a piece. A fifth digit is then neither '.', ':' nor the end of
    // the text, so it fails below.
    while (length < 4 && p < in.size() && hex_value(in[p]) >= 0) {
      value = value * 16 + static_cast<uint32_t>(hex_value(in[p]));
      ++p;
      ++length;
    }
    // A '.' after the digits means the rest is an embedded IPv4 address. The digits are read again
    // as decimal, and the address needs room for two pieces, so it may start no later than piece
    // 6.
    if (at(p) == '.') {
      if (length == 0 || piece > 6) return bad();
      p -= length;
      int numbers_seen = 0;
      while (p < in.size()) {
        if (numbers_seen > 0) {
          if (in[p] != '.' || numbers_seen >= 4) return bad();
          ++p;
        }
        if (!is_ascii_digit(at(p))) return bad();
        std::optional<uint32_t> part;
        while (is_ascii_digit(at(p))) {
          const auto digit = static_cast<uint32_t>(in[p] - '0');
          if (!part) {
            part = digit;
          } else if (*part == 0) {
            return bad();
          } else {
            *part = *part * 10 + digit;
          }
          if (*part > 255) return bad();
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' must be followed by more text, so "1:" at the end fails.
      if (p == in.size()) return bad();
    } else if (p < in.size()) {
      return bad();
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "1::2" the pieces are read as 1, 0, 2, with compress 2 and piece 3. One swap moves the 2
    // from slot 2 to slot 7, giving 1:0:0:0:0:0:0:2.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  return address;
}

// "[...]" with the longest run of two or more zero pieces (the first of equals) as "::".
std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  std::optional<size_t> compress;
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // At index 0 the "::" stands alone; elsewhere one ':' joins the ':' already written after
      // the previous piece. [0,0,1,0,0,0,0,1] gives "[0:0:1::1]", and [1,0,0,0,0,0,0,0] gives
      // "[1::]".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    const uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int nibble = (v >> shift) & 0xF;
      // Leading zero nibbles are dropped but the last nibble always prints, so 0x00a0 gives "a0"
      // and 0 gives "0".
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

bool is_forbidden_domain_byte(uint8_t b) {
  static constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
  // Controls, space, DEL and the listed punctuation may not appear in the ASCII form of a domain.
  return b <= 0x20 || b == 0x7F || kForbidden.find(static_cast<char>(b)) != std::string_view::npos;
}

const UIDNA* uts46() {
  // Opened once, on first use. If ICU cannot open it, the pointer stays null for every later call
  // and domain_to_ascii fails.
  static const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Only ToUnicode is used: it checks as ToASCII would, and our Punycode does the rest.
    constexpr uint32_t kOptions = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_UNICODE;
    UIDNA* opened = uidna_openUTS46(kOptions, &status);
    return std::unique_ptr<UIDNA, decltype(&uidna_close)>(U_SUCCESS(status) ? opened : nullptr, &uidna_close);
  }();
  return idna.get();
}

// The UTS #46 mapping alone, which ICU applies first; a shared instance that is never freed.
const UNormalizer2* uts46_mapping() {
  static const UNormalizer2* mapping = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* instance = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
    return U_SUCCESS(status) ? instance : nullptr;
  }();
  return mapping;
}

// The reported errors that domain_to_ascii lets pass: empty labels, DNS length limits and hyphen
// placement. Any other error flag fails the host.
constexpr uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Runs an ICU call that writes UTF-16 into `out` with the buffer it asks for.
template <typename Call>
UErrorCode fill_utf16(std::u16string& out, size_t first_guess, Call call) {
  // Tries first_guess units first. On overflow ICU reports the length it needs, so the retry
  // normally fits. On success the buffer is cut to the written length; any other status is
  // returned as it is.
  out.assign(first_guess, u'\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = call(out.data(), static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length), u'\0');
      continue;
    }
    if (U_SUCCESS(status)) out.resize(static_cast<size_t>(length));
    return status;
  }
}

std::u32string code_points(std::u16string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    UChar32 c = 0;
    U16_NEXT(text.data(), i, text.size(), c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

bool is_ascii(std::u16string_view text) {
  return std::ranges::all_of(text, [](char16_t unit) { return unit < 0x80; });
}

// One label of a mapped domain: as mapped, and with an "xn--" label decoded.
struct Label {
  std::u16string_view mapped;
  std::u16string unicode;
  bool is_ace = false;
};

// UTS #46 ToASCII without the DNS length and hyphen checks, which web URLs do not apply.
// ICU maps and checks; the Punycode both ways is ours, as ICU's stops at long labels.
Result<std::string> domain_to_ascii(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  // A preflight call measures the UTF-16 length, and the second call converts. Bytes that do not
  // form UTF-8, which can appear after percent-decoding, become U+FFFD instead of failing here.
  u_strFromUTF8WithSub(nullptr, 0, &units, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return fail("host is not valid Unicode");
  std::u16string domain(static_cast<size_t>(units), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(domain.data(), units, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD,
                       nullptr, &status);
  if (U_FAILURE(status)) return fail("host is not valid Unicode");

  const UIDNA* idna = uts46();
  const UNormalizer2* mapping = uts46_mapping();
  if (idna == nullptr || mapping == nullptr) return fail("IDNA mapping is unavailable");
  std::u16string mapped;
  status = fill_utf16(mapped, domain.size() + 16, [&](char16_t* out, int32_t capacity, UErrorCode* code) {
    return unorm2_normalize(mapping, domain.data(), static_cast<int32_t>(domain.size()), out, capacity, code);
  });
  if (U_FAILURE(status)) return fail("host is not a valid domain");
  if (mapped.empty()) return fail("host is empty");

  // Labels are found after the mapping, which lower-cases "XN--" and turns full-width dots into dots.
  std::vector<Label> labels;
  std::u16string unicode;
  for (size_t start = 0;;) {
    const size_t dot = std::min(mapped.find(u'.', start), mapped.size());
    Label label;
    label.mapped = std::u16string_view(mapped).substr(start, dot - start);
    label.is_ace = label.mapped.starts_with(u"xn--");
    if (label.is_ace) {
      // An "xn--" label must be ASCII, and the Punycode decoder receives only the part after the
      // prefix.
      if (!is_ascii(label.mapped)) return fail("host is not a valid domain");
      const auto decoded = punycode_decode(std::string(label.mapped.begin() + 4, label.mapped.end()));
      // A label that decodes to nothing but ASCII should have been written as such.
      if (!decoded || std::ranges::all_of(*decoded, [](char32_t c) { return c < 0x80; })) {
        return fail("host is not a valid domain");
      }
      for (const char32_t c : *decoded) {
        char16_t pair[2];
        size_t length = 0;
        U16_APPEND_UNSAFE(pair, length, static_cast<UChar32>(c));
        label.unicode.append(pair, length);
      }
    } else {
      label.unicode = label.mapped;
    }
    if (!labels.empty()) unicode.push_back(u'.');
    unicode += label.unicode;
    labels.push_back(std::move(label));
    if (dot == mapped.size()) break;
    start = dot + 1;
  }

  // ICU checks every label and the domain's bidi rule. The rest is mapped already, so a change
  // means a decoded label held a code point that is not valid as it stands.
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::u16string checked;
  status = fill_utf16(checked, unicode.size() + 16, [&](char16_t* out, int32_t capacity, UErrorCode* code) {
    info = UIDNA_INFO_INITIALIZER;
    return uidna_nameToUnicode(idna, unicode.data(), static_cast<int32_t>(unicode.size()), out, capacity, &info,
                               code);
  });
  if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0 || checked != unicode) {
    return fail("host is not a valid domain");
  }

  std::string out;
  for (const Label& label : labels) {
    if (&label != &labels.front()) out.push_back('.');
    // ACE labels and all-ASCII labels keep their mapped text, checked byte by byte against the
    // forbidden set. Other labels are Punycode-encoded from their code points and prefixed with
    // "xn--".
    if (label.is_ace || is_ascii(label.unicode)) {
      for (const char16_t unit : label.mapped) {
        if (is_forbidden_domain_byte(static_cast<uint8_t>(unit))) return fail("host contains a forbidden code point");
        out.push_back(static_cast<char>(unit));
      }
      continue;
    }
    const auto encoded = punycode_encode(code_points(label.unicode));
    if (!encoded) return fail("host is not a valid domain");
    out += "xn--" + *encoded;
  }
  return out;
}

Result<std::string> parse_host(std::string_view text) {
  if (text.starts_with('[')) {
    if (!text.ends_with(']') || text.size() < 2) return fail("IPv6 address is not closed");
    // The text inside the brackets is parsed and written back in compressed lowercase form, so
    // "[0:0::1]" becomes "[::1]".
    auto pieces = parse_ipv6_pieces(text.substr(1, text.size() - 2));
    if (!pieces) return std::unexpected(pieces.error());
    return serialize_ipv6(*pieces);
  }
  // Percent-decoding comes before the domain mapping, so "%41" in a host is read as "A" and then
  // lower-cased by the mapping.
  auto domain = domain_to_ascii(percent_decode(text));
  if (!domain) return domain;
  // The IPv4 check runs on the ASCII result, so characters that the mapping turns into ASCII
  // digits are read as an address too.
  if (ends_in_number(*domain)) return parse_ipv4(*domain);
  return domain;
}

bool ends_authority(char c) { return c == '/' || c == '?' || c == '#' || c == '\\'; }

}  // namespace

Result<HttpUrl> parse_http_url(std::string_view input) {
  if (find_utf8_error(input)) return fail("URL is not valid UTF-8");
  const std::string url = clean_input(input);

  HttpUrl out;
  size_t p = 0;
  // The scheme must begin with a letter and is lower-cased as it is read, so "HTTPS:" is accepted
  // as "https".
  if (url.empty() || !is_ascii_alpha(url[0])) return fail("URL does not begin with a scheme");
  while (p < url.size() && (is_ascii_alpha(url[p]) || is_ascii_digit(url[p]) || url[p] == '+' || url[p] == '-' ||
                            url[p] == '.')) {
    out.scheme.push_back(ascii_lower(url[p]));
    ++p;
  }
  if (p == url.size() || url[p] != ':') return fail("URL does not begin with a scheme");
  if (out.scheme != "http" && out.scheme != "https") return fail("URL scheme is not http or https");
  ++p;
  // Any run of slashes and backslashes, even none, leads to the authority of a web URL.
  while (p < url.size() && (url[p] == '/' || url[p] == '\\')) ++p;

  size_t end = p;
  while (end < url.size() && !ends_authority(url[end])) ++end;
  std::string_view authority = std::string_view(url).substr(p, end - p);

  // The last '@' separates the credentials from the host, so an '@' in the password stays part of
  // it: "u:p@q@host" gives the password "p%40q".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    // The first ':' of the userinfo ends the username; any further colons belong to the password
    // and are encoded.
    const size_t colon = userinfo.find(':');
    append_userinfo_encoded(out.username, userinfo.substr(0, colon));
    if (colon != std::string_view::npos) append_userinfo_encoded(out.password, userinfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail("URL has credentials but no host");
  }

  size_t host_end = 0;
  bool inside_brackets = false;
  // A ':' inside brackets belongs to an IPv6 address; only the first ':' outside them begins the
  // port.
  while (host_end < authority.size() && (authority[host_end] != ':' || inside_brackets)) {
    if (authority[host_end] == '[') inside_brackets = true;
    if (authority[host_end] == ']') inside_brackets = false;
    ++host_end;
  }
  if (host_end == 0) return fail("URL has no host");
  auto host = parse_host(authority.substr(0, host_end));
  if (!host) return std::unexpected(host.error());
  out.host = std::move(*host);

  if (host_end < authority.size()) {
    const std::string_view digits = authority.substr(host_end + 1);
    uint32_t port = 0;
    for (const char c : digits) {
      if (!is_ascii_digit(c)) return fail("port is not a number");
      // Digits accumulate but are held at 100000, which is above 65535, so a long run of digits
      // cannot overflow and still fails the range check.
      port = std::min<uint32_t>(port * 10 + static_cast<uint32_t>(c - '0'), 100000);
    }
    if (port > 65535) return fail("port is out of range");
    const uint32_t default_port = out.scheme == "http" ? 80 : 443;
    if (!digits.empty() && port != default_port) out.port = static_cast<uint16_t>(port);
  }
  return out;
}

}  // namespace ostrel::canvas
