// Test support: the built program running as an MCP server child process, driven
// over pipes. Requests can be sent without waiting, answers collected by id, and the
// process killed at any moment. Tests that write skip first when
// testlib::desktop_app_blocks_writes() gives a reason.

#ifndef OSTREL_TESTS_STRESS_SERVER_PROCESS_H_
#define OSTREL_TESTS_STRESS_SERVER_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testlib/desktop_app_gate.h"
#include "testlib/mcp_client.h"
#include "testlib/program_process.h"
#include "testlib/sanitizer.h"

namespace ostrel::testing {

using testlib::kSanitized;
using testlib::tool_call;

// How long a test waits for answers it expects: a loaded machine under the sanitizers
// is slow.
inline constexpr auto kAnswerTimeout = std::chrono::seconds(120);

class ServerProcess {
 public:
  // Starts OSTREL_BINARY_PATH over data_dir (with --enable-writes when asked) and
  // completes the initialize handshake; standard error goes to stderr_file.
  ServerProcess(const std::filesystem::path& data_dir, bool enable_writes,
                const std::filesystem::path& stderr_file);

  // True once the handshake was answered.
  bool ready() const { return ready_; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }

  // Writes line and a newline; false when the process no longer reads.
  bool send(const std::string& line);

  // Reads answers until `count` distinct ids have one or `timeout` passes; returns
  // them by id. An answer that repeats an id, or is no JSON-RPC response, is kept
  // in `stray` instead.
  std::map<int64_t, nlohmann::json> collect(size_t count, std::chrono::milliseconds timeout);

  // Reads `count` answers, or as many as come before `timeout`, in the order written.
  std::vector<nlohmann::json> collect_in_order(size_t count, std::chrono::milliseconds timeout);

  // The answers written so far that are still unread, without waiting for more.
  // Meant for a killed process: it reads up to the end of its output.
  std::map<int64_t, nlohmann::json> drain();

  // Answers that repeated an id or carried none.
  const std::vector<std::string>& stray() const { return stray_; }

  // Sends SIGKILL and reaps the process.
  void kill_hard();

  // Closes standard input and waits for the exit; the exit status, or 128 + signal.
  int finish();

  // Closes standard input without reading any more output and waits up to `limit`
  // for the exit: the status, or none while the process still runs.
  std::optional<int> close_input_and_wait(std::chrono::milliseconds limit);

 private:
  void keep(const std::string& line, std::map<int64_t, nlohmann::json>& answers);

  // Absent when the program could not be started; killed at the end if still running.
  std::optional<testlib::ProgramProcess> process_;
  bool ready_ = false;
  std::vector<std::string> stray_;
};

}  // namespace ostrel::testing

#endif  // OSTREL_TESTS_STRESS_SERVER_PROCESS_H_
