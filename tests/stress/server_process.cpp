#include "stress/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace ostrel::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kHandshakeTimeout{30};

const char* const kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"stress","version":"1"}}})";

}  // namespace

std::string tool_call(int64_t id, const std::string& tool, const nlohmann::json& arguments) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", id},
                        {"method", "tools/call"},
                        {"params", {{"name", tool}, {"arguments", arguments}}}}
      .dump();
}

ServerProcess::ServerProcess(const std::filesystem::path& data_dir, bool enable_writes,
                             const std::filesystem::path& stderr_file) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string program = OSTREL_BINARY_PATH;
  std::string writes = "--enable-writes";
  std::string env_dir = "OSTREL_DATA_DIR=" + data_dir.string();
  char* argv[] = {program.data(), enable_writes ? writes.data() : nullptr, nullptr};
  char* envp[] = {env_dir.data(), nullptr};

  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  const int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (err >= 0) dup2(err, 2);
    execve(argv[0], argv, envp);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (err >= 0) close(err);
  to_child_ = in[1];
  from_child_ = out[0];
  if (pid_ < 0) return;

  if (!send(kInitialize)) return;
  const auto answer = read_line(Clock::now() + kHandshakeTimeout);
  if (!answer || !send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})")) return;
  const auto parsed = nlohmann::json::parse(*answer, nullptr, false);
  ready_ = parsed.is_object() && parsed.contains("result");
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) kill_hard();
  if (to_child_ >= 0) close(to_child_);
  if (from_child_ >= 0) close(from_child_);
}

bool ServerProcess::send(const std::string& line) {
  if (to_child_ < 0) return false;
  const std::string data = line + "\n";
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(to_child_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> ServerProcess::read_line(Clock::time_point deadline) {
  for (;;) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    if (output_ended_ || from_child_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd fd{from_child_, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[65536];
    const ssize_t n = read(from_child_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      output_ended_ = true;
      continue;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

void ServerProcess::keep(const std::string& line, std::map<int64_t, nlohmann::json>& answers) {
  nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
  const bool has_id = answer.is_object() && answer.contains("id") && answer["id"].is_number_integer();
  if (!has_id || answers.contains(answer["id"].get<int64_t>())) {
    stray_.push_back(line);
    return;
  }
  const int64_t id = answer["id"].get<int64_t>();
  answers.emplace(id, std::move(answer));
}

std::map<int64_t, nlohmann::json> ServerProcess::collect(size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::map<int64_t, nlohmann::json> answers;
  while (answers.size() < count) {
    const auto line = read_line(deadline);
    if (!line) break;
    keep(*line, answers);
  }
  return answers;
}

std::map<int64_t, nlohmann::json> ServerProcess::drain() {
  // A dead process's pipe ends at once; a live one gives what it has within a moment.
  std::map<int64_t, nlohmann::json> answers;
  while (const auto line = read_line(Clock::now() + std::chrono::milliseconds(100))) keep(*line, answers);
  return answers;
}

void ServerProcess::kill_hard() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  reap();
}

int ServerProcess::reap() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ServerProcess::finish() {
  if (to_child_ >= 0) {
    close(to_child_);
    to_child_ = -1;
  }
  if (pid_ <= 0) return -1;
  // Unread answers must not block the exit.
  while (read_line(Clock::now() + std::chrono::seconds(30))) {
  }
  return reap();
}

}  // namespace ostrel::testing
