// The built program's standard input and output as clients and hosts use them: a
// batch written to a pipe that is then closed is answered whole, and every write in it
// reaches the board, even when a slow client holds up the answer to the very first
// line; reads are not held behind writes that wait on a locked database, the flags of
// an output shared with other processes are left as they were, and a client still
// reading when the drain time ends never sees a line cut short.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stress/server_process.h"
#include "stress/stress_workspace.h"
#include "testlib/pen_board.h"
#include "testlib/storage_handle.h"

namespace ostrel::testing {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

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

// The program serving the data directory of `dir` with the given descriptors as its
// standard input and output; its standard error is appended to the directory's error
// file. The caller closes its own copies of the child's ends.
Result<testlib::ProgramProcess> start_server(const StressDir& dir, int input, int output, bool enable_writes = false) {
  testlib::ProgramStart how{.program = OSTREL_BINARY_PATH,
                            .environment = {"OSTREL_DATA_DIR=" + dir.data_dir().string()},
                            .error_output = testlib::ErrorOutput::kAppendToFile,
                            .error_file = dir.stderr_file(),
                            .input_fd = input,
                            .output_fd = output};
  if (enable_writes) how.arguments.push_back("--enable-writes");
  return testlib::ProgramProcess::start(how);
}

// Writes all of bytes to fd, the caller's own end of a pipe, which is made non-blocking
// so that a reader that stops cannot hold the caller past deadline; false then, or when
// the reader is gone.
bool write_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (!bytes.empty()) {
    pollfd ready{fd, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, testlib::poll_timeout(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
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

// What a client received that wrote `input` to the program's standard input, closed
// it at once and read the output to its end, pausing before each read as `pause` says;
// and how the program ended. The whole batch has kAnswerTimeout: a program that hangs
// is killed then and the test fails, instead of waiting for the test's time limit.
struct Batch {
  std::string received;
  std::optional<int> status;
};

Batch run_batch(const StressDir& dir, const std::string& input, const std::function<std::chrono::milliseconds()>& pause,
                bool enable_writes = false) {
  const auto deadline = Clock::now() + kAnswerTimeout;
  Batch batch;
  Pipe requests;
  Pipe output;
  auto server = start_server(dir, requests.read, output.write, enable_writes);
  requests.close_read();
  output.close_write();
  if (!server) {
    ADD_FAILURE() << server.error().report();
    return batch;
  }
  const auto give_up = [&](const char* what) {
    server->kill_hard();
    ADD_FAILURE() << what << " (the batch has " << kAnswerTimeout.count() << " s); killed after "
                  << batch.received.size() << " bytes of output";
  };
  if (!write_all(requests.write, input, deadline)) {
    give_up("the program did not read the whole batch");
    return batch;
  }
  requests.close_write();
  char buffer[65536];
  for (;;) {
    std::this_thread::sleep_for(std::min<Clock::duration>(pause(), deadline - Clock::now()));
    pollfd ready{output.read, POLLIN, 0};
    const int polled = ::poll(&ready, 1, testlib::poll_timeout(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      give_up("the output did not end");
      return batch;
    }
    const ssize_t n = ::read(output.read, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    batch.received.append(buffer, static_cast<size_t>(n));
  }
  batch.status = server->wait_until(deadline);
  if (!batch.status) give_up("the program did not exit");
  return batch;
}

std::chrono::milliseconds full_speed() { return std::chrono::milliseconds(0); }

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
  const Batch batch = run_batch(dir, session_lines(calls), [&] {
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

// Before the handshake, a ping whose id alone fills the output pipe; then the handshake
// and a batch, the input closed at once, and a client that reads 64 KiB every 100 ms,
// so that reading all the answers takes well beyond the drain time: the drain time
// runs from the end of the input as the program reads it, and every answer arrives
// whole.
TEST(StdioTest, DelayedHandshakeAnswerStillAnswersTheWholeBatch) {
  StressDir dir;
  constexpr int64_t kRequests = 400;  // some 9 MB of answers: about 14 s of reading
  const std::string ping_id(70000, 'p');
  std::string input = json{{"jsonrpc", "2.0"}, {"id", ping_id}, {"method", "ping"}}.dump() + "\n";
  std::vector<std::string> calls;
  for (int64_t id = 1; id <= kRequests; ++id) {
    calls.push_back(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/list"}}.dump());
  }
  input += session_lines(calls);
  const Batch batch = run_batch(dir, input, [] { return std::chrono::milliseconds(100); });
  EXPECT_EQ(batch.status, 0);
  const std::vector<json> lines = whole_lines(batch.received);
  EXPECT_EQ(static_cast<size_t>(std::count(batch.received.begin(), batch.received.end(), '\n')), lines.size())
      << "a line that is no whole JSON";
  bool ping_answered = false;
  std::set<int64_t> answered;
  for (const json& answer : lines) {
    if (answer.value("id", json()) == ping_id) ping_answered = true;
    if (answer.contains("result") && answer["result"].contains("tools")) answered.insert(answer["id"].get<int64_t>());
  }
  EXPECT_TRUE(ping_answered);
  EXPECT_EQ(answered.size(), static_cast<size_t>(kRequests));
  EXPECT_EQ(dir.server_errors(), "");
}

// A batch of large pen calls piped to the program, the input closed at once and the
// answers read at full speed: every stroke is on the board once the program has exited,
// also those whose answers the drain time dropped.
TEST(StdioTest, PipedBatchOfWritesAllReachTheBoard) {
  if (const auto reason = testlib::desktop_app_blocks_writes()) GTEST_SKIP() << *reason;
  StressDir dir;
  {
    auto storage = testlib::open_storage(dir.data_dir(), {.writes = true});
    ASSERT_TRUE(storage) << storage.error().report();
    const auto created = storage->create(kStressWorkspace, "Pens", "", Mode::kWideboard, "pens");
    ASSERT_TRUE(created) << created.error().report();
  }
  // The most points a stroke may have; the sanitized program is too slow for as many.
  const int strokes = kSanitized ? 20 : 60;
  const int points = kSanitized ? 1000 : 5000;
  const DrawPen pen = testlib::pen_strokes(kStressWorkspace, "pens", strokes, points);
  std::vector<std::string> calls;
  std::set<std::string> drawn;
  for (size_t i = 0; i < pen.strokes.size(); ++i) {
    const Stroke& stroke = pen.strokes[i];
    const json one = {{"id", stroke.id}, {"points", stroke.points}};
    calls.push_back(
        tool_call(static_cast<int64_t>(i) + 1, "ostrel_draw_pen",
                  {{"workspaceId", kStressWorkspace}, {"documentId", "pens"}, {"strokes", json::array({one})}}));
    drawn.insert(stroke.id);
  }
  const Batch batch = run_batch(dir, session_lines(calls), full_speed, true);
  EXPECT_EQ(batch.status, 0);
  for (const json& answer : whole_lines(batch.received)) EXPECT_FALSE(is_tool_error(answer)) << answer.dump();

  const auto canvas = reader_storage(dir.data_dir()).read_canvas(kStressWorkspace, "pens");
  ASSERT_TRUE(canvas) << canvas.error().report();
  const json board = json::parse(canvas->text);
  std::set<std::string> on_board;
  for (const json& element : board["elements"]) on_board.insert(element["id"].get<std::string>());
  std::vector<std::string> missing;
  std::ranges::set_difference(drawn, on_board, std::back_inserter(missing));
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << drawn.size() << " strokes are not on the board";
  EXPECT_EQ(on_board.size(), drawn.size() - missing.size()) << "the board holds more than the strokes drawn";
}

// Pen calls 1..kWaitingPens, one short stroke each on "board", sent to a program whose
// database is locked: each waits on the lock for the busy timeout.
constexpr int64_t kWaitingPens = 6;

bool send_waiting_pens(ServerProcess& server) {
  for (int64_t id = 1; id <= kWaitingPens; ++id) {
    const json stroke = {{"id", "pen" + std::to_string(id)}, {"points", {{0, 10 * id}, {100, 10 * id}}}};
    const bool sent = server.send(tool_call(
        id, "ostrel_draw_pen", {{"workspaceId", kStressWorkspace}, {"documentId", "board"}, {"strokes", {stroke}}}));
    if (!sent) return false;
  }
  return true;
}

// Another process holds the workspace's write lock, and pen calls wait on it for the
// busy timeout.
class LockedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto reason = testlib::desktop_app_blocks_writes()) GTEST_SKIP() << *reason;
    ASSERT_TRUE(server.ready());
    ASSERT_TRUE(lock.held());
  }

  StressDir dir;
  ServerProcess server{dir.data_dir(), true, dir.stderr_file()};
  DatabaseWriteLock lock{dir.db()};
};

// The answers in the order they come until every one of `ids` has come; `others`
// counts the answers to other requests among them.
std::vector<json> answers_until(ServerProcess& server, std::set<int64_t> ids, size_t& others) {
  std::vector<json> answers;
  others = 0;
  const auto deadline = Clock::now() + kAnswerTimeout;
  while (!ids.empty() && Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const std::vector<json> next = server.collect_in_order(1, left);
    if (next.empty()) break;
    if (ids.erase(next[0]["id"].get<int64_t>()) == 0) {
      ++others;
    } else {
      answers.push_back(next[0]);
    }
  }
  return answers;
}

// The light reads sent behind the waiting pen calls are answered while the pens still
// wait: each pen waits out the busy timeout in turn, so reads held behind them would
// come only after the last.
TEST_F(LockedDatabaseTest, LightReadsAreNotHeldBehindWritesWaitingOnIt) {
  const int64_t lights = kSanitized ? 10 : 40;
  ASSERT_TRUE(send_waiting_pens(server));
  std::set<int64_t> ids;
  for (int64_t id = 101; id < 101 + lights; ++id) {
    ASSERT_TRUE(server.send(tool_call(id, "ostrel_list_documents", {{"workspaceId", kStressWorkspace}})));
    ids.insert(id);
  }
  size_t pens_before = 0;
  const std::vector<json> reads = answers_until(server, ids, pens_before);
  lock.release();
  ASSERT_EQ(reads.size(), static_cast<size_t>(lights));
  EXPECT_LT(pens_before, static_cast<size_t>(kWaitingPens)) << "the light reads waited for every pen call";
  for (const json& answer : reads) EXPECT_FALSE(is_tool_error(answer)) << answer.dump();
  const size_t pens_left = static_cast<size_t>(kWaitingPens) - pens_before;
  EXPECT_EQ(server.collect(pens_left, kAnswerTimeout).size(), pens_left);
  EXPECT_EQ(server.finish(), 0);
}

// A canvas read takes no lock, so the read of the board sent behind the waiting pen
// calls is answered, with the board, while they still wait.
TEST_F(LockedDatabaseTest, ACanvasReadIsNotHeldBehindWritesWaitingOnIt) {
  ASSERT_TRUE(send_waiting_pens(server));
  ASSERT_TRUE(server.send(read_canvas_call(101, "board")));
  size_t pens_before = 0;
  const std::vector<json> read = answers_until(server, {101}, pens_before);
  lock.release();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_LT(pens_before, static_cast<size_t>(kWaitingPens)) << "the canvas read waited for every pen call";
  const json* canvas = structured(read[0]);
  ASSERT_NE(canvas, nullptr) << read[0].dump();
  EXPECT_EQ((*canvas)["documentId"], "board") << read[0].dump();
  const size_t pens_left = static_cast<size_t>(kWaitingPens) - pens_before;
  EXPECT_EQ(server.collect(pens_left, kAnswerTimeout).size(), pens_left);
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
    auto server = start_server(dir, requests.read, output.write);
    requests.close_read();
    ASSERT_TRUE(server) << server.error().report();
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
    const auto deadline = Clock::now() + kAnswerTimeout;
    ASSERT_TRUE(write_all(requests.write, session_lines({}), deadline));
    while (!answered && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(answered);
    EXPECT_EQ(::fcntl(output.write, F_GETFL), flags_before) << "while the program serves";

    const std::string megabyte(1 << 20, 'x');
    EXPECT_EQ(::write(output.write, megabyte.data(), megabyte.size()), static_cast<ssize_t>(megabyte.size()));

    if (by_signal) {
      ::kill(server->pid(), SIGTERM);
      EXPECT_EQ(server->wait_until(Clock::now() + kAnswerTimeout), 128 + SIGTERM);
    } else {
      requests.close_write();
      EXPECT_EQ(server->wait_until(Clock::now() + kAnswerTimeout), 0);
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
  // The sanitized program reads a canvas some twenty times slower: a smaller board
  // still puts a line on its way at the deadline.
  const int strokes = kSanitized ? 300 : 1000;
  const Result<void> stored = testlib::store_pen_board(dir.data_dir(), kStressWorkspace, "pens", strokes, 50);
  ASSERT_TRUE(stored) << stored.error().report();
  std::vector<std::string> calls;
  // Some 12 MB of answers: the client takes about 6 MB by the end of the drain time.
  for (int64_t id = 1; id <= 12; ++id) calls.push_back(read_canvas_call(id, "pens"));
  const Batch batch = run_batch(dir, session_lines(calls), [] { return std::chrono::milliseconds(50); });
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
