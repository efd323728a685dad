// The client side of an MCP session over a child's standard input and output, for
// tests and benchmarks: the handshake, request lines, and reading tool answers.

#ifndef OSTREL_TESTS_TESTLIB_MCP_CLIENT_H_
#define OSTREL_TESTS_TESTLIB_MCP_CLIENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/error.h"
#include "testlib/program_process.h"

namespace ostrel::testlib {

inline constexpr const char* kInitializedNotification = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// The initialize request line (id 0) of a client called client_name.
std::string initialize_request(std::string_view client_name);

// A tools/call request line (without its newline).
std::string tool_call(int64_t id, const std::string& tool, const nlohmann::json& arguments);

// Sends initialize, waits (until deadline, when given) for an answer carrying a
// result, then sends the initialized notification.
Result<void> open_session(ProgramProcess& process, std::string_view client_name,
                          std::optional<Clock::time_point> deadline = std::nullopt);

// The structured content of a tool answer, or null when the answer carries none.
const nlohmann::json* structured(const nlohmann::json& answer);

// True when the answer is a tool result flagged as an error.
bool is_tool_error(const nlohmann::json& answer);

// The "error" text of a tool result flagged as an error, or empty.
std::string tool_error_text(const nlohmann::json& answer);

}  // namespace ostrel::testlib

#endif  // OSTREL_TESTS_TESTLIB_MCP_CLIENT_H_
