/*
 * Tests parse_message, which turns one input line into a Request, Notification, ClientResponse or
 * MalformedMessage, and the functions that write response lines. classify flattens each outcome
 * into one comparable string, so a single table covers every kind of line. Further tests cover the
 * nesting limit, unpaired surrogate escapes, NUL bytes, and ids of different JSON kinds. They also
 * check that params are moved rather than copied from the message to a call, and the member order
 * of written responses.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "server/mcp/jsonrpc.h"
#include "server/mcp/tool.h"

namespace ostrel::mcp {
namespace {

// What a line became, as one comparable text: "request <id> <method>",
// "notification <method>", "response", or "malformed <id> <code> <message>".
std::string classify(std::string_view line) {
  Message message = parse_message(line);
  // The id is rendered in its JSON form, so a string id keeps its quotes and escapes, as in the
  // "a\"b" case.
  if (auto* r = std::get_if<Request>(&message)) return "request " + r->id.text() + " " + r->method;
  if (auto* n = std::get_if<Notification>(&message)) return "notification " + n->method;
  if (std::holds_alternative<ClientResponse>(message)) return "response";
  const auto& m = std::get<MalformedMessage>(message);
  // A malformed message carries an id only when one could be read; otherwise "null" is printed.
  return "malformed " + (m.id ? m.id->text() : std::string("null")) + " " + std::to_string(m.error.code) + " " +
         m.error.message;
}

TEST(ParseMessage, ClassifiesEveryShapeOfLine) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // -32700 is for text that is not readable JSON, -32600 for JSON that is not a valid request
  // object, and -32602 only for request params that are neither an object nor null. The id is kept
  // only for strings and integers, so 1.5, null and {} are dropped. A notification's params are
  // not checked, so "x" passes.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "request 1 ping"},
      {R"({"jsonrpc":"2.0","id":"a\"b","method":"ping","params":{}})", R"(request "a\"b" ping)"},
      {R"({"jsonrpc":"2.0","id":-7,"method":"x","params":null})", "request -7 x"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "notification notifications/initialized"},
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", "response"},
      {R"({"jsonrpc":"2.0","id":null,"error":{"code":1,"message":"m"}})", "response"},
      {"not json", "malformed null -32700 Parse error"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping")", "malformed null -32700 Parse error"},
      {"\"\xff\"", "malformed null -32700 Parse error"},
      {"[]", "malformed null -32600 Invalid Request"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "malformed null -32600 Invalid Request"},
      {"42", "malformed null -32600 Invalid Request"},
      {R"({"id":1,"method":"ping"})", "malformed 1 -32600 Invalid Request"},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", "malformed 1 -32600 Invalid Request"},
      {R"({"jsonrpc":"2.0","id":1})", "malformed 1 -32600 Invalid Request"},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", "malformed 1 -32600 Invalid Request"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", "malformed null -32600 Invalid Request"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "malformed null -32600 Invalid Request"},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", "malformed null -32600 Invalid Request"},
      {R"({"jsonrpc":"2.0","id":2,"method":"ping","params":[1]})",
       "malformed 2 -32602 Invalid params: params must be an object"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":"x"})", "notification notifications/cancelled"},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.line), c.expected) << c.line;
}

TEST(ParseMessage, RefusesNestingBeyondTheLimitButNotInsideStrings) {
  // The outer object and the params object add two levels. kMaxNestingDepth arrays inside them
  // therefore exceed the limit, and the line is refused as a parse error rather than an invalid
  // request. kMaxNestingDepth - 2 arrays reach exactly the limit and are accepted.
  const std::string deep_params(kMaxNestingDepth, '[');
  EXPECT_EQ(classify(R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"a":)" + deep_params +
                     std::string(kMaxNestingDepth, ']') + "}}"),
            "malformed null -32700 Parse error");

  // Brackets inside strings, escaped quotes included, do not count.
  const std::string brackets(1000, '[');
  // 1000 brackets inside the method string do not count toward depth, and the escaped quote before
  // them must not end the string during that count.
  EXPECT_EQ(classify(R"({"jsonrpc":"2.0","id":1,"method":"x\"[[)" + brackets + R"("})"), "request 1 x\"[[" + brackets);

  const std::string within = std::string(kMaxNestingDepth - 2, '[') + std::string(kMaxNestingDepth - 2, ']');
  EXPECT_EQ(classify(R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"a":)" + within + "}}"), "request 1 x");
}

// The method text of a request line whose method is given as JSON string content.
std::string method_of(const std::string& escaped_method) {
  Message message = parse_message(R"({"jsonrpc":"2.0","id":1,"method":")" + escaped_method + R"("})");
  const auto* request = std::get_if<Request>(&message);
  return request ? request->method : "<not a request>";
}

TEST(ParseMessage, ReadsAnEscapedUnpairedSurrogateAsTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string escaped;
    std::string method;
  };
  const Case cases[] = {
      {R"(\ud800)", fffd},
      {R"(\uDFFF)", fffd},
      {R"(a\ud800b)", "a" + fffd + "b"},
      {R"(\ud800\ud800\udc00)", fffd + "\xF0\x90\x80\x80"},
      {R"(\udc00\ud800)", fffd + fffd},
      {R"(\ud800\u0041)", fffd + "A"},
      {R"(\ud800\n)", fffd + "\n"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\\ud800)", R"(\ud800)"},
      {R"(\u00e9\\)", "\xC3\xA9\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(method_of(c.escaped), c.method) << c.escaped;

  // Outside strings nothing changes: the line stays unreadable.
  EXPECT_EQ(classify(R"({"jsonrpc":"2.0","id":1,"method":"m",\ud800})"), "malformed null -32700 Parse error");
}

// A NUL byte anywhere makes the line a parse error, whether after a complete object or inside a
// string.
TEST(ParseMessage, RefusesALineHoldingANulByte) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  for (const std::string& line : {ping + std::string(1, '\0') + "more", ping + std::string(1, '\0'),
                                  R"({"jsonrpc":"2.0","id":1,"method":"pi)" + std::string(1, '\0') + R"(ng"})"}) {
    EXPECT_EQ(classify(line), "malformed null -32700 Parse error");
  }
}

// The string "7" and the integer 7 are different ids, while signed and unsigned 7 compare equal.
TEST(ParseMessage, KeepsParamsAndTellsIdsApartByKind) {
  auto message = parse_message(R"({"jsonrpc":"2.0","id":"7","method":"m","params":{"k":[1,2]}})");
  const Request& request = std::get<Request>(message);
  EXPECT_EQ(request.params, nlohmann::json::parse(R"({"k":[1,2]})"));
  EXPECT_EQ(request.id.text(), "\"7\"");
  EXPECT_FALSE(request.id == *RequestId::from_json(7));
  EXPECT_TRUE(*RequestId::from_json(7) == *RequestId::from_json(nlohmann::json(7u)));
}

// A line's decoded params travel by moves, never copies: from the message to the
// request, and from its params to a call's arguments and task.
TEST(ParseMessage, HandsDecodedParamsOnWithoutCopying) {
  Message message = parse_message(R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                                  R"("params":{"name":"t","arguments":{"k":[1,2]},"task":{"ttl":5}}})");
  Request request = std::move(std::get<Request>(message));
  // After the move the message's params are null, which shows the JSON was moved out and not
  // copied.
  EXPECT_TRUE(std::get<Request>(message).params.is_null());

  auto params = parse_call_params(std::move(request.params));
  ASSERT_TRUE(params);
  // What is left of the params holds no arguments or task.
  EXPECT_TRUE(request.params["arguments"].is_null());
  EXPECT_TRUE(request.params["task"].is_null());

  const CallContext call{params->name, std::move(params->arguments), std::move(params->task), {}};
  EXPECT_EQ(call.arguments, nlohmann::json::parse(R"({"k":[1,2]})"));
  EXPECT_EQ(call.task, nlohmann::json::parse(R"({"ttl":5})"));
  // After the move into CallContext, each optional on params is either empty or holds null.
  EXPECT_TRUE(!params->arguments || params->arguments->is_null());
  EXPECT_TRUE(!params->task || params->task->is_null());
}

TEST(ResponseLines, PutEnvelopeMembersInProtocolOrder) {
  const RequestId id = *RequestId::from_json("r1");
  // jsonrpc and id come first, then result or error. The result text is inserted as given, so "b"
  // stays before "a". Error data is serialized with sorted keys, "a" before "z", and its newline
  // is escaped.
  EXPECT_EQ(result_line(id, R"({"b":1,"a":2})"), R"({"jsonrpc":"2.0","id":"r1","result":{"b":1,"a":2}})");
  EXPECT_EQ(error_line(std::nullopt, parse_error()),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  const RpcError with_data{-32022, "Unsupported protocol version", nlohmann::json{{"z", 1}, {"a", "\n"}}};
  EXPECT_EQ(error_line(id, with_data),
            R"({"jsonrpc":"2.0","id":"r1","error":{"code":-32022,"message":"Unsupported protocol version",)"
            R"("data":{"a":"\n","z":1}}})");
}

}  // namespace
}  // namespace ostrel::mcp
