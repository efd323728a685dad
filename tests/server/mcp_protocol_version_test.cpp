/*
 * Tests the protocol version helpers against tables of cases: which version the handshake offers,
 * which requested versions count as newer than the handshake's latest, and which request `_meta`
 * contents are refused with which JSON-RPC error code and message.
 */
#include <gtest/gtest.h>

#include "server/mcp/protocol_version.h"

namespace ostrel::mcp {
namespace {

TEST(NegotiateVersion, EchoesHandshakeVersionsAndOtherwiseOffersTheLatest) {
  struct Case {
    std::optional<std::string> requested;
    std::string offered;
  };
  // Each of the four handshake versions is echoed; anything else, including the supported
  // "2026-07-28", an empty text or no request, gets "2025-11-25".
  const Case cases[] = {
      {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
      {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2025-11-25"}, {"2024-10-07", "2025-11-25"},
      {"2099-01-01", "2025-11-25"}, {"", "2025-11-25"},           {std::nullopt, "2025-11-25"},
  };
  for (const Case& c : cases) EXPECT_EQ(negotiate_version(c.requested), c.offered) << c.requested.value_or("none");
}

// "2027-01-01" counts as newer though unsupported: only the text's order against "2025-11-25"
// matters, and no version is never newer.
TEST(IsNewerProtocol, ComparesVersionTextsByBytes) {
  EXPECT_TRUE(is_newer_protocol("2026-07-28"));
  EXPECT_TRUE(is_newer_protocol("2027-01-01"));
  EXPECT_FALSE(is_newer_protocol("2025-11-25"));
  EXPECT_FALSE(is_newer_protocol(std::nullopt));
}

// Wraps members as the `_meta` object of a request's params.
nlohmann::json meta(nlohmann::json members) { return nlohmann::json{{"_meta", std::move(members)}}; }

TEST(CheckRequestMeta, RefusesUnsupportedVersionsAndIncompleteNewerMetadata) {
  const std::string pv(kProtocolVersionKey);
  const std::string cc(kClientCapabilitiesKey);
  const std::string missing = "request _meta is missing or has malformed required fields: ";
  struct Case {
    std::string method;
    nlohmann::json params;
    std::optional<int> code;
    std::string message;
  };
  // A non-text version such as 20250618 passes, while a newer one needs client capabilities as an
  // object; server/discover needs both keys, and its message lists each one missing, separated by
  // ", ".
  const Case cases[] = {
      {"ping", nullptr, std::nullopt, ""},
      {"ping", meta({{pv, "2025-06-18"}}), std::nullopt, ""},
      {"ping", meta({{pv, 20250618}}), std::nullopt, ""},
      {"ping", meta({{pv, "2024-01-01"}}), -32022, "Unsupported protocol version"},
      {"tools/list", meta({{pv, "2030-01-01"}}), -32022, "Unsupported protocol version"},
      {"ping", meta({{pv, "2026-07-28"}}), -32602, missing + cc},
      {"ping", meta({{pv, "2026-07-28"}, {cc, nlohmann::json::object()}}), std::nullopt, ""},
      {"ping", meta({{pv, "2026-07-28"}, {cc, "x"}}), -32602, missing + cc},
      {"server/discover", nullptr, -32602, missing + pv + ", " + cc},
      {"server/discover", meta({{pv, 1}, {cc, nlohmann::json::object()}}), -32602, missing + pv},
      {"server/discover", meta({{pv, "2025-11-25"}, {cc, nlohmann::json::object()}}), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto error = check_request_meta(c.method, c.params);
    // A case fails when an error comes where none was expected or the reverse; the dumped params
    // name it.
    ASSERT_EQ(error.has_value(), c.code.has_value()) << c.method << " " << c.params.dump();
    if (!error) continue;
    EXPECT_EQ(error->code, *c.code);
    EXPECT_EQ(error->message, c.message);
  }
}

TEST(CheckRequestMeta, NamesTheRequestedAndSupportedVersions) {
  const auto error = check_request_meta("ping", meta({{std::string(kProtocolVersionKey), "2024-01-01"}}));
  ASSERT_TRUE(error && error->data);
  // The supported list includes "2026-07-28", which the handshake never offers.
  EXPECT_EQ(*error->data,
            nlohmann::json::parse(R"({"requested":"2024-01-01","supported":)"
                                  R"(["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"]})"));
}

}  // namespace
}  // namespace ostrel::mcp
