/*
 * Wraps a testlib::ProgramProcess that stays empty when the program cannot be started, so every
 * method checks process_ first and falls back to false, an empty result or -1. The constructor
 * starts the program and runs the handshake with a 30-second limit. Tests then send lines and read
 * answers through collect, collect_in_order or drain. collect and drain pass each line through
 * keep, which files duplicates and lines without an integer id into stray_, so stray_ builds up
 * over the whole session.
 */
#include "stress/server_process.h"

namespace ostrel::testing {
namespace {

using testlib::Clock;

constexpr std::chrono::seconds kHandshakeTimeout{30};
constexpr std::chrono::seconds kExitQuiet{30};

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& data_dir, bool enable_writes,
                             const std::filesystem::path& stderr_file) {
  testlib::ProgramStart how{.program = OSTREL_BINARY_PATH,
                            .environment = {"OSTREL_DATA_DIR=" + data_dir.string()},
                            .error_output = testlib::ErrorOutput::kAppendToFile,
                            .error_file = stderr_file};
  if (enable_writes) how.arguments.push_back("--enable-writes");
  auto started = testlib::ProgramProcess::start(how);
  if (!started) return;
  process_.emplace(std::move(*started));
  // ready_ stays false when the handshake fails or times out, yet process_ still holds the running
  // program, so it can still be killed or finished.
  ready_ = testlib::open_session(*process_, "stress", Clock::now() + kHandshakeTimeout).has_value();
}

bool ServerProcess::send(const std::string& line) { return process_ && process_->send_line(line); }

void ServerProcess::keep(const std::string& line, std::map<int64_t, nlohmann::json>& answers) {
  nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
  const bool has_id = answer.is_object() && answer.contains("id") && answer["id"].is_number_integer();
  // A line that fails to parse becomes a discarded value that is not an object, so it lands in
  // stray_. A second answer for an id already seen goes there too, and the first answer is the one
  // kept.
  if (!has_id || answers.contains(answer["id"].get<int64_t>())) {
    stray_.push_back(line);
    return;
  }
  const int64_t id = answer["id"].get<int64_t>();
  answers.emplace(id, std::move(answer));
}

std::map<int64_t, nlohmann::json> ServerProcess::collect(size_t count, std::chrono::milliseconds timeout) {
  // One deadline covers the whole call rather than each line, so a slow trickle of answers cannot
  // stretch the wait past timeout.
  const auto deadline = Clock::now() + timeout;
  std::map<int64_t, nlohmann::json> answers;
  while (process_ && answers.size() < count) {
    const auto line = process_->read_line(deadline);
    if (!line) break;
    keep(*line, answers);
  }
  return answers;
}

std::vector<nlohmann::json> ServerProcess::collect_in_order(size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<nlohmann::json> answers;
  while (process_ && answers.size() < count) {
    const auto line = process_->read_line(deadline);
    if (!line) break;
    answers.push_back(nlohmann::json::parse(*line, nullptr, false));
  }
  return answers;
}

std::map<int64_t, nlohmann::json> ServerProcess::drain() {
  // A dead process's pipe ends at once; a live one gives what it has within a moment.
  std::map<int64_t, nlohmann::json> answers;
  if (!process_) return answers;
  while (const auto line = process_->read_line(Clock::now() + std::chrono::milliseconds(100))) keep(*line, answers);
  return answers;
}

void ServerProcess::kill_hard() {
  if (process_) process_->kill_hard();
}

int ServerProcess::finish() { return process_ ? process_->finish(kExitQuiet) : -1; }

std::optional<int> ServerProcess::close_input_and_wait(std::chrono::milliseconds limit) {
  // -1 here means there is no process, which is different from nullopt, the result while the
  // process still runs past limit.
  if (!process_) return -1;
  process_->close_input();
  return process_->wait_until(Clock::now() + limit);
}

}  // namespace ostrel::testing
