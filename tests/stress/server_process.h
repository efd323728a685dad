// Test support: the built program running as an MCP server child process, driven
// over pipes. Requests can be sent without waiting, answers collected by id, and the
// process killed at any moment.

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

namespace ostrel::testing {

// A tools/call request line (without its newline).
std::string tool_call(int64_t id, const std::string& tool, const nlohmann::json& arguments);

class ServerProcess {
 public:
  // Starts OSTREL_BINARY_PATH over data_dir (with --enable-writes when asked) and
  // completes the initialize handshake; standard error goes to stderr_file.
  ServerProcess(const std::filesystem::path& data_dir, bool enable_writes,
                const std::filesystem::path& stderr_file);
  // Kills the process if it still runs.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // True once the handshake was answered.
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

  // Writes line and a newline; false when the process no longer reads.
  bool send(const std::string& line);

  // Reads answers until `count` distinct ids have one or `timeout` passes; returns
  // them by id. An answer that repeats an id, or is no JSON-RPC response, is kept
  // in `stray` instead.
  std::map<int64_t, nlohmann::json> collect(size_t count, std::chrono::milliseconds timeout);

  // The answers written so far that are still unread, without waiting for more.
  // Meant for a killed process: it reads up to the end of its output.
  std::map<int64_t, nlohmann::json> drain();

  // Answers that repeated an id or carried none.
  const std::vector<std::string>& stray() const { return stray_; }

  // Sends SIGKILL and reaps the process.
  void kill_hard();

  // Closes standard input and waits for the exit; the exit status, or 128 + signal.
  int finish();

 private:
  // One line within the deadline; none at its end or at the end of output.
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);
  void keep(const std::string& line, std::map<int64_t, nlohmann::json>& answers);
  // Waits for the exit; the exit status, or 128 + signal.
  int reap();

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  bool ready_ = false;
  bool output_ended_ = false;
  std::string pending_;
  std::vector<std::string> stray_;
};

}  // namespace ostrel::testing

#endif  // OSTREL_TESTS_STRESS_SERVER_PROCESS_H_
