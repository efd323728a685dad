/*
 * Checks parse_http_url three ways: against Node's WHATWG reading of every entry in a JSON corpus,
 * on hand-picked URLs with known host, credentials and port, and on URLs that must be refused with
 * a given message. The corpus test runs a Node script once over the whole corpus file and gets
 * back one JSON reading per entry. It then compares each reading with our_reading, which reduces
 * the parser's result to the same fields. A short list of domains is expected to differ, with Node
 * accepting and the parser refusing, and Node must still accept each of them.
 */
#include "canvas/http_url.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testlib/program_process.h"

namespace ostrel::canvas {
namespace {

// How Node's WHATWG parser reads each corpus entry; the comparison needs nothing else.
nlohmann::json node_readings(const std::string& corpus) {
  // PATH is passed on so that env can find node, with a fixed search path when the variable is
  // unset.
  const char* path = std::getenv("PATH");
  const auto run = testlib::run_program(
      "/usr/bin/env", {"node", std::string(OSTREL_SOURCE_DIR) + "/tests/canvas/url_oracle.js", corpus},
      {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")});
  // On failure this returns an empty array after recording the error, so the size assertion in the
  // test stops it instead of parsing partial output.
  if (run.status != 0) {
    ADD_FAILURE() << "node could not read the corpus (status " << run.status << "): " << run.err;
    return nlohmann::json::array();
  }
  // The script's stdout must be a single JSON array with one reading per corpus entry, in corpus
  // order.
  return nlohmann::json::parse(run.out);
}

// An absent port becomes the empty string, so a default port and no port read alike; the https
// case with ":443" below shows that the parser drops it.
nlohmann::json our_reading(const std::string& text) {
  const auto url = parse_http_url(text);
  if (!url) return {{"ok", false}};
  return {{"ok", true},
          {"scheme", url->scheme},
          {"host", url->host},
          {"port", url->port ? std::to_string(*url->port) : ""},
          {"username", url->username},
          {"password", url->password}};
}

// Domains that Node's parser accepts although UTS #46 with the checks web URLs ask for
// refuses them, as ICU does: a label mixing left-to-right letters or European digits with
// right-to-left ones (the bidi rule), and "xn--" labels whose Punycode decodes to ASCII alone.
const std::set<std::string> kNodeLooserThanUts46 = {
    "http://xn--zca--.com/", "http://xn--xn--zca-.com/", "http://xn--ab-.com/",
    "http://a\u05d0.com/",  "http://1.2.3.\u0664/",
};

TEST(HttpUrl, AgreesWithNodeOnEveryCorpusEntry) {
  const std::string corpus = std::string(OSTREL_SOURCE_DIR) + "/tests/canvas/url_corpus.json";
  const auto inputs = nlohmann::json::parse(std::ifstream(corpus));
  const auto expected = node_readings(corpus);
  // Readings are paired with entries by index, so any count mismatch would compare the wrong
  // entries.
  ASSERT_EQ(expected.size(), inputs.size());
  ASSERT_GE(inputs.size(), 300u);
  size_t parsed = 0;
  size_t looser = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string text = inputs[i].get<std::string>();
    // With ensure_ascii set, non-ASCII characters are escaped, which keeps failure messages
    // printable.
    const std::string shown = nlohmann::json(text).dump(-1, ' ', true);
    // Listed entries must be accepted by Node and refused here; they are kept out of the parsed
    // count and out of the plain comparison.
    if (kNodeLooserThanUts46.contains(text)) {
      ++looser;
      EXPECT_EQ(expected[i]["ok"], true) << "Node now refuses " << shown << "; move it back into the agreement";
      EXPECT_EQ(our_reading(text), nlohmann::json({{"ok", false}})) << shown;
      continue;
    }
    EXPECT_EQ(our_reading(text), expected[i]) << "corpus entry " << i << ": " << shown;
    if (expected[i]["ok"] == true) ++parsed;
  }
  // Each listed domain must occur in the corpus exactly once, so a stale entry in the list fails
  // here.
  EXPECT_EQ(looser, kNodeLooserThanUts46.size());
  // The corpus must exercise both outcomes in earnest.
  EXPECT_GT(parsed, inputs.size() / 4);
  EXPECT_LT(parsed, inputs.size() * 3 / 4);
}

TEST(HttpUrl, ReadsHostsCredentialsAndPorts) {
  struct Case {
    std::string input;
    std::string host;
    std::string username;
    std::string password;
    std::optional<uint16_t> port;
  };
  // Covers hex and single-number IPv4 hosts, extra slashes, empty userinfo, an "@" in the username
  // percent-encoded, IPv6 zero compression, a dropped default port, a kept port 0, a host
  // converted to Punycode, and backslashes with tab and newline removed.
  const Case cases[] = {
      {"http://0x7f.1/", "127.0.0.1", "", "", std::nullopt},
      {"http://4294967295/", "255.255.255.255", "", "", std::nullopt},
      {"http:///example.com", "example.com", "", "", std::nullopt},
      {"http://@example.com/", "example.com", "", "", std::nullopt},
      {"http://a@b:c@EXAMPLE.com:8080/", "example.com", "a%40b", "c", 8080},
      {"https://[1:0:0:2:0:0:0:3]:443/", "[1:0:0:2::3]", "", "", std::nullopt},
      {"http://[::ffff:192.168.0.1]:0", "[::ffff:c0a8:1]", "", "", 0},
      {"http://b\xC3\xBC" "cher.de/", "xn--bcher-kva.de", "", "", std::nullopt},
      {"http:\\\\ex\tam\nple.com\\x", "example.com", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = parse_http_url(c.input);
    // ASSERT stops at the first refused input and prints the parser's reason.
    ASSERT_TRUE(url) << c.input << ": " << url.error().message();
    EXPECT_EQ(url->host, c.host) << c.input;
    EXPECT_EQ(url->username, c.username) << c.input;
    EXPECT_EQ(url->password, c.password) << c.input;
    EXPECT_EQ(url->port, c.port) << c.input;
  }
}

TEST(HttpUrl, RefusesWithAReason) {
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://example.com/", "URL scheme is not http or https"},
      {"example.com", "URL does not begin with a scheme"},
      {"http://999.1.1.1/", "IPv4 address part exceeds 255"},
      {"http://1.2.3.4.5/", "IPv4 address has more than four parts"},
      {"http://1.2.3.256/", "IPv4 address is out of range"},
      {"http://foo.09/", "IPv4 address part is not a number"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[::1/", "IPv6 address is not closed"},
      {"http://example.com:65536/", "port is out of range"},
      {"http://example.com:8a/", "port is not a number"},
      {"http://user@/", "URL has credentials but no host"},
      {"http://:80/", "URL has no host"},
      {"http://a<b/", "host contains a forbidden code point"},
      {"http://a\xE2\x80\x8D" "b/", "host is not a valid domain"},
      {"http://\xC2\xAD/", "host is empty"},
      {"http://\xFF/", "URL is not valid UTF-8"},
  };
  for (const auto& [input, message] : cases) {
    const auto url = parse_http_url(input);
    ASSERT_FALSE(url) << input;
    EXPECT_EQ(url.error().message(), message) << input;
  }
}

}  // namespace
}  // namespace ostrel::canvas
