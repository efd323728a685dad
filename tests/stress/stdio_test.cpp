// The built program's standard input and output as clients and hosts use them: a
// batch written to a pipe that is then closed is answered whole, light calls are not
// held behind writes that wait on a locked database, the flags of an output shared
// with other processes are left as they were, and a client still reading when the
// drain time ends never sees a line cut short.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stress/server_process.h"
#include "stress/stress_workspace.h"
#include "testlib/pen_board.h"

namespace ostrel::testing {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The sanitized program reads a canvas some twenty times slower: there the boards and
// batches are smaller, so that the work still fits in the drain time.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A pipe whose ends close with it.
struct Pipe {
  int read = -1;
  int write = -1;

  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      read = ends[0];
      write = ends[1];
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// The program serving `data_dir` with the given descriptors as its standard input and
// output; its standard error is appended to the directory's error file.
class Server {
 public:
  Server(const StressDir& dir, int input, int output, bool enable_writes = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, dir.stderr_file().c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::string program = OSTREL_BINARY_PATH;
    std::string writes = "--enable-writes";
    std::vector<char*> argv = {program.data()};
    if (enable_writes) argv.push_back(writes.data());
    argv.push_back(nullptr);
    std::string data_dir = "OSTREL_DATA_DIR=" + dir.data_dir().string();
    char* envp[] = {data_dir.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  void signal(int number) const { ::kill(pid_, number); }

  // The exit status, or 128 + signal; none when the program still runs at `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  pid_t pid_ = -1;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The handshake and then `calls`, one line each.
std::string session_lines(const std::vector<std::string>& calls) {
  std::string lines = testlib::initialize_request("stdio") + "\n" + testlib::kInitializedNotification + "\n";
  for (const std::string& call : calls) lines += call + "\n";
  return lines;
}

std::string read_canvas_call(int64_t id, const std::string& document_id) {
  return tool_call(id, "ostrel_read_canvas", {{"workspaceId", kStressWorkspace}, {"documentId", document_id}});
}

// Every line of `output` as JSON; a line that does not parse stops the list, and so
// does a last line without its line break.
std::vector<json> whole_lines(const std::string& output) {
  std::vector<json> lines;
  size_t start = 0;
  for (size_t newline; (newline = output.find('\n', start)) != std::string::npos; start = newline + 1) {
    json line = json::parse(output.substr(start, newline - start), nullptr, false);
    if (line.is_discarded()) break;
    lines.push_back(std::move(line));
  }
  return lines;
}

// What a client received that wrote `calls` after the handshake, closed its input at
// once and read the output to its end, pausing after each read as `pause` says; and
// how the program ended.
struct Batch {
  std::string received;
  std::optional<int> status;
};

Batch run_batch(const StressDir& dir, const std::vector<std::string>& calls,
                const std::function<std::chrono::milliseconds()>& pause) {
  Batch batch;
  Pipe requests;
  Pipe output;
  Server server(dir, requests.read, output.write);
  requests.close_read();
  output.close_write();
  if (!server.started() || !write_all(requests.write, session_lines(calls))) return batch;
  requests.close_write();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(output.read, buffer, sizeof buffer);
    if (n <= 0) break;
    batch.received.append(buffer, static_cast<size_t>(n));
    std::this_thread::sleep_for(pause());
  }
  batch.status = server.wait(kAnswerTimeout);
  return batch;
}

// A client writes a batch far larger than the program reads ahead, closes the pipe at
// once, and reads the answers slowly, for longer than the drain time, before it reads
// at full speed: every line it wrote is read and every request answered.
TEST(StdioTest, ABatchWrittenToAPipeThatIsThenClosedIsAnsweredWhole) {
  StressDir dir;
  constexpr int64_t kRequests = 400;  // some 9 MB of answers
  std::vector<std::string> calls;
  for (int64_t id = 1; id <= kRequests; ++id) {
    calls.push_back(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/list"}}.dump());
  }
  const auto slow_until = Clock::now() + std::chrono::seconds(7);
  const Batch batch = run_batch(dir, calls, [&] {
    return Clock::now() < slow_until ? std::chrono::milliseconds(100) : std::chrono::milliseconds(0);
  });
  EXPECT_EQ(batch.status, 0);
  std::set<int64_t> answered;
  for (const json& answer : whole_lines(batch.received)) {
    if (answer.contains("result") && answer["result"].contains("tools")) answered.insert(answer["id"].get<int64_t>());
  }
  EXPECT_EQ(answered.size(), static_cast<size_t>(kRequests));
  EXPECT_EQ(dir.server_errors(), "");
}

// Another process holds the workspace's write lock: pen calls wait on it for the busy
// timeout, and the light reads sent behind them are answered before any of them.
TEST(StdioTest, LightReadsAreNotHeldBehindWritesWaitingOnALockedDatabase) {
  if (const auto reason = testlib::desktop_app_blocks_writes()) GTEST_SKIP() << *reason;
  StressDir dir;
  ServerProcess server(dir.data_dir(), true, dir.stderr_file());
  ASSERT_TRUE(server.ready());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.db().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  constexpr int64_t kPens = 6;
  const int64_t lights = kSanitized ? 10 : 40;
  for (int64_t id = 1; id <= kPens; ++id) {
    const json stroke = {{"id", "pen" + std::to_string(id)}, {"points", {{0, 10 * id}, {100, 10 * id}}}};
    ASSERT_TRUE(server.send(tool_call(
        id, "ostrel_draw_pen", {{"workspaceId", kStressWorkspace}, {"documentId", "board"}, {"strokes", {stroke}}})));
  }
  for (int64_t id = 101; id < 101 + lights; ++id) {
    ASSERT_TRUE(server.send(tool_call(id, "ostrel_list_documents", {{"workspaceId", kStressWorkspace}})));
  }
  const std::vector<json> first = server.collect_in_order(static_cast<size_t>(lights), kAnswerTimeout);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_EQ(first.size(), static_cast<size_t>(lights));
  for (const json& answer : first) {
    EXPECT_GE(answer["id"].get<int64_t>(), 101) << "a pen call answered before a light read";
    EXPECT_FALSE(is_tool_error(answer)) << answer.dump();
  }
  EXPECT_EQ(server.collect(kPens, kAnswerTimeout).size(), static_cast<size_t>(kPens));
  EXPECT_EQ(server.finish(), 0);
}

// The program's standard output is a pipe another process writes to as well. Its
// flags stay as they were while the program serves, after it ends at the end of its
// input and after it is ended by a signal, and the other writer's large write goes
// through whole.
TEST(StdioTest, AStandardOutputSharedWithAnotherWriterKeepsItsFlags) {
  StressDir dir;
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "ended by SIGTERM" : "ended by the end of input");
    Pipe requests;
    Pipe output;
    const int flags_before = ::fcntl(output.write, F_GETFL);
    ASSERT_EQ(flags_before & O_NONBLOCK, 0);
    Server server(dir, requests.read, output.write);
    requests.close_read();
    ASSERT_TRUE(server.started());
    // Reads whatever comes through the pipe until the test is done.
    std::atomic<bool> done = false;
    std::atomic<size_t> received = 0;
    std::atomic<bool> answered = false;
    std::thread reader([&] {
      std::string seen;
      char buffer[65536];
      while (!done) {
        pollfd ready{output.read, POLLIN, 0};
        if (::poll(&ready, 1, 10) <= 0) continue;
        const ssize_t n = ::read(output.read, buffer, sizeof buffer);
        if (n <= 0) break;
        received += static_cast<size_t>(n);
        if (!answered) {
          seen.append(buffer, static_cast<size_t>(n));
          answered = seen.find("\"protocolVersion\"") != std::string::npos;
        }
      }
    });
    ASSERT_TRUE(write_all(requests.write, session_lines({})));
    for (int i = 0; i < 10000 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(answered);
    EXPECT_EQ(::fcntl(output.write, F_GETFL), flags_before) << "while the program serves";

    const std::string megabyte(1 << 20, 'x');
    EXPECT_EQ(::write(output.write, megabyte.data(), megabyte.size()), static_cast<ssize_t>(megabyte.size()));

    if (by_signal) {
      server.signal(SIGTERM);
      EXPECT_EQ(server.wait(std::chrono::seconds(30)), 128 + SIGTERM);
    } else {
      requests.close_write();
      EXPECT_EQ(server.wait(std::chrono::seconds(30)), 0);
    }
    EXPECT_EQ(::fcntl(output.write, F_GETFL), flags_before) << "after the program ended";
    EXPECT_EQ(::write(output.write, megabyte.data(), megabyte.size()), static_cast<ssize_t>(megabyte.size()));
    done = true;
    reader.join();
  }
}

// Canvas answers of about 1 MB each, the input closed at once, and a client that reads
// 64 KiB every 50 ms: the drain time ends while a line is on its way, and what the client
// receives still ends with a whole line.
TEST(StdioTest, AClientReadingSlowlyAtTheDrainDeadlineGetsOnlyWholeLines) {
  StressDir dir;
  const int strokes = kSanitized ? 300 : 1000;
  const Result<void> stored = testlib::store_pen_board(dir.data_dir(), kStressWorkspace, "pens", strokes, 50);
  ASSERT_TRUE(stored) << stored.error().report();
  std::vector<std::string> calls;
  // Some 12 MB of answers: the client takes about 6 MB by the end of the drain time.
  for (int64_t id = 1; id <= 12; ++id) calls.push_back(read_canvas_call(id, "pens"));
  const Batch batch = run_batch(dir, calls, [] { return std::chrono::milliseconds(50); });
  EXPECT_EQ(batch.status, 0);
  const std::string& received = batch.received;
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), '\n') << "the output ends inside a line";
  const std::vector<json> lines = whole_lines(received);
  EXPECT_EQ(static_cast<size_t>(std::count(received.begin(), received.end(), '\n')), lines.size());
  // The handshake's answer and at least one canvas.
  EXPECT_GE(lines.size(), 2u);
  EXPECT_EQ(dir.server_errors(), "");
}

}  // namespace
}  // namespace ostrel::testing
