/*
 * Tests pin the exact error text that decode_parameters gives for each tool's parameter record,
 * along with the records it builds on success. call_error folds both outcomes into one string, so
 * each table row is checked with a single EXPECT_EQ. The cases fix which failure is reported when
 * several are present. Entries are judged in byte order of their keys, a bad entry wins over a
 * missing field, and missing fields are reported in declared order. Records also decode from JSON
 * arrays by position, and length errors name the record's type.
 */
#include "params/tool_params.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "params/decode_test_util.h"

namespace ostrel {
namespace {

using testing::DecodeCase;

// The decoding text a tool call with `arguments` gets, or "ok".
template <class P>
std::string call_error(std::string_view arguments) {
  // The argument text must be valid JSON, because parse throws otherwise. That would fail the test
  // instead of producing an error string.
  const auto decoded = decode_parameters<P>(nlohmann::json::parse(arguments));
  return decoded ? std::string("ok") : decoded.error();
}

TEST(ListParams, RefusesFaultyArgumentsWithTheFirstFailure) {
  // Only the first failure is reported. 2.0 is refused like 1.5, so a whole-valued float still
  // counts as a float. With no workspaceId, a bad offset reports its own error instead of the
  // missing field. With both limit and offset bad, limit is reported because it sorts first. 0 and
  // 500 both pass, so these cases set no upper bound on limit.
  const DecodeCase cases[] = {
      {"{}", "missing field `workspaceId`"},
      {R"({"workspaceId": "w", "Limit": 5})", "unknown field `Limit`, expected one of `workspaceId`, `offset`, `limit`"},
      {R"({"workspaceID": "w"})", "unknown field `workspaceID`, expected one of `workspaceId`, `offset`, `limit`"},
      {R"({"workspaceId": "w", "limit": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"workspaceId": "w", "limit": 1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"workspaceId": "w", "limit": 2.0})", "invalid type: floating point `2.0`, expected usize"},
      {R"({"workspaceId": "w", "limit": "5"})", R"(invalid type: string "5", expected usize)"},
      {R"({"workspaceId": 7})", "invalid type: integer `7`, expected a string"},
      {R"({"workspaceId": null})", "invalid type: null, expected a string"},
      // Entries are visited in byte order of their keys: "Zeta" sorts before
      // "workspaceId", "zeta" after it; a bad entry wins over a missing field.
      {R"({"workspaceId": 5, "Zeta": 1})", "unknown field `Zeta`, expected one of `workspaceId`, `offset`, `limit`"},
      {R"({"workspaceId": 5, "zeta": 1})", "invalid type: integer `5`, expected a string"},
      {R"({"offset": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"limit": true, "offset": -1})", "invalid type: boolean `true`, expected usize"},
      {R"({"workspaceId": "w", "limit": 0})", "ok"},
      {R"({"workspaceId": "w", "limit": 500})", "ok"},
  };
  // The input text is streamed into the failure message so the failing row can be identified.
  for (const auto& c : cases) EXPECT_EQ(call_error<ListParams>(c.input), c.expected) << c.input;
}

// An explicit null for an optional field decodes the same as leaving it out: both give nullopt.
// Given counts arrive unchanged.
TEST(ListParams, OptionalFieldsKeepTheirAbsence) {
  EXPECT_EQ(decode_parameters<ListParams>(nlohmann::json::parse(R"({"workspaceId": "w", "limit": null})")).value(),
            (ListParams{"w", std::nullopt, std::nullopt}));
  EXPECT_EQ(decode_parameters<ListParams>(nlohmann::json::parse(R"({"workspaceId": "w", "offset": 3, "limit": 7})"))
                .value(),
            (ListParams{"w", 3u, 7u}));
}

// 4294967296 is 2^32, one past the 32-bit range, and it decodes, so maxChars holds at least 64
// bits. 18446744073709551616 is 2^64, which no longer fits an unsigned 64-bit integer. The JSON
// parser reads it as a floating number, so the decoder reports the float form
// 1.8446744073709552e+19.
TEST(ReadParams, DecodesWideIntegersAndNamesItsFields) {
  const DecodeCase cases[] = {
      {R"({"workspaceId": "w"})", "missing field `documentId`"},
      {R"({"workspaceId": "w", "documentId": "d", "max": 1})",
       "unknown field `max`, expected one of `workspaceId`, `documentId`, `offset`, `maxChars`"},
      {R"({"workspaceId": "w", "documentId": "d", "maxChars": 4294967296})", "ok"},
      {R"({"workspaceId": "w", "documentId": "d", "maxChars": 18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected usize"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_error<ReadParams>(c.input), c.expected) << c.input;
  // The wide value lands in the record unchanged, and offset stays absent.
  EXPECT_EQ(decode_parameters<ReadParams>(nlohmann::json::parse(
                                              R"({"workspaceId": "w", "documentId": "d", "maxChars": 4294967296})"))
                .value(),
            (ReadParams{"w", "d", std::nullopt, 4294967296u}));
}

TEST(SearchParams, AcceptsAnOffsetAndNamesItsFields) {
  const DecodeCase cases[] = {
      {R"({"workspaceId": "w", "query": "x", "offset": 5})", "ok"},
      {R"({"workspaceId": "w"})", "missing field `query`"},
      {R"({"workspaceId": "w", "query": "x", "q": 1})",
       "unknown field `q`, expected one of `workspaceId`, `query`, `offset`, `limit`"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_error<SearchParams>(c.input), c.expected) << c.input;
}

// Missing fields are reported in the order workspaceId, title, content whatever order the input
// uses. mode accepts a bare variant name or a map with exactly one key naming the variant, and
// that key's value must be null ("expected unit"). Any other JSON type gets "expected string or
// map", and a wrongly cased name gets "unknown variant".
TEST(CreateParams, ReportsMissingFieldsInDeclaredOrder) {
  const DecodeCase cases[] = {
      {"{}", "missing field `workspaceId`"},
      {R"({"workspaceId": "w"})", "missing field `title`"},
      {R"({"workspaceId": "w", "title": "t"})", "missing field `content`"},
      {R"({"content": "c", "title": "t"})", "missing field `workspaceId`"},
      {R"({"workspaceId": "w", "title": "t", "content": "", "mode": null})",
       "invalid type: null, expected string or map"},
      {R"({"workspaceId": "w", "title": "t", "content": "", "mode": {"page": 0}})",
       "invalid type: integer `0`, expected unit"},
      {R"({"workspaceId": "w", "title": "t", "content": "", "mode": {}})",
       "invalid value: map, expected map with a single key"},
      {R"({"workspaceId": "w", "title": "t", "content": "", "mode": {"page": null, "wideboard": null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"workspaceId": "w", "title": "t", "content": "", "mode": {"Page": 1}})",
       "unknown variant `Page`, expected `page` or `wideboard`"},
      {R"({"workspaceId": "w", "title": "t", "content": "", "mode": "Page"})",
       "unknown variant `Page`, expected `page` or `wideboard`"},
      {R"({"workspaceId": "w", "title": "t", "content": "", "mode": 1})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"workspaceId": "w", "title": "t", "content": "", "mode": ["page"]})",
       "invalid type: sequence, expected string or map"},
      {R"({"workspaceId": "w", "title": "t", "content": "", "kind": "page"})",
       "unknown field `kind`, expected one of `workspaceId`, `title`, `content`, `mode`, `documentId`"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_error<CreateParams>(c.input), c.expected) << c.input;
}

// A title of spaces passes through with no trimming, and a missing mode defaults to kPage. The map
// form {"wideboard": null} decodes the same as the bare string. A documentId of null decodes the
// same as an absent one.
TEST(CreateParams, DefaultsToPageAndPassesTextsUnchanged) {
  const auto decode = [](std::string_view text) {
    return decode_parameters<CreateParams>(nlohmann::json::parse(text)).value();
  };
  EXPECT_EQ(decode(R"({"workspaceId": "w", "title": "   ", "content": ""})"),
            (CreateParams{"w", "   ", "", Mode::kPage, std::nullopt}));
  EXPECT_EQ(decode(R"({"workspaceId": "w", "title": "t", "content": "c", "mode": "wideboard"})").mode,
            Mode::kWideboard);
  EXPECT_EQ(decode(R"({"workspaceId": "w", "title": "t", "content": "c", "mode": {"wideboard": null}})").mode,
            Mode::kWideboard);
  EXPECT_EQ(decode(R"({"workspaceId": "w", "title": "t", "content": "c", "documentId": null})").document_id,
            std::nullopt);
  EXPECT_EQ(decode(R"({"workspaceId": "w", "title": "t", "content": "c", "documentId": "d"})").document_id, "d");
  // wire_name returns the same lowercase spellings that the decoder accepts.
  EXPECT_EQ(wire_name(Mode::kPage), "page");
  EXPECT_EQ(wire_name(Mode::kWideboard), "wideboard");
}

// A record with two fields words the unknown-field error as "expected `a` or `b`" instead of "one
// of". Field order in the input does not matter.
TEST(CanvasParams, NamesItsTwoFields) {
  EXPECT_EQ(call_error<CanvasParams>(R"({"workspaceId": "w", "documentId": "d", "x": 1})"),
            "unknown field `x`, expected `workspaceId` or `documentId`");
  EXPECT_EQ(decode_parameters<CanvasParams>(nlohmann::json::parse(R"({"documentId": "d", "workspaceId": "w"})")).value(),
            (CanvasParams{"w", "d"}));
}

// In array form, fields are matched by position, so three elements fill ListParams. Too few
// elements gives a length error naming the type and its field count. For the two-field
// CanvasParams, a third element gets "expected fewer elements in array". Input that is neither an
// object nor an array names the struct it expected.
TEST(ParameterRecords, ArrayFormAndWrongKindUseTheTypeName) {
  EXPECT_EQ(call_error<ListParams>(R"(["w", 1, 2])"), "ok");
  EXPECT_EQ(call_error<ListParams>(R"(["w", 1])"), "invalid length 2, expected struct ListParams with 3 elements");
  EXPECT_EQ(call_error<ReadParams>(R"(["w"])"), "invalid length 1, expected struct ReadParams with 4 elements");
  EXPECT_EQ(call_error<CanvasParams>(R"(["w", "d", 3])"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(call_error<SearchParams>("5"), "invalid type: integer `5`, expected struct SearchParams");
  EXPECT_EQ(call_error<CreateParams>(R"(["w", "t", "c"])"),
            "invalid length 4, expected struct CreateParams with 5 elements");
}

}  // namespace
}  // namespace ostrel
