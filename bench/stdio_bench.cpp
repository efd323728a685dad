// Latency of the program over stdio as a client sees it: from process start to the
// initialize answer, and a request's round trip on a running session. Each case
// reports the median ("p50_us") besides the mean.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The program, built beside this executable.
std::string program_path() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "ostrel-local-mcp";
  self[n] = '\0';
  return (fs::path(self).parent_path() / "ostrel-local-mcp").string();
}

// The program as a child with pipes on standard input and output; standard error is
// discarded.
class Session {
 public:
  explicit Session(const std::string& data_dir) {
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    const std::string program = program_path();
    const std::string env_dir = "OSTREL_DATA_DIR=" + data_dir;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      for (int fd : {in[0], in[1], out[0], out[1], null}) close(fd);
      char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
      char* envp[] = {const_cast<char*>(env_dir.c_str()), nullptr};
      execve(argv[0], argv, envp);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }

  ~Session() {
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0) close(from_child_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  bool send(const std::string& line) {
    const std::string data = line + "\n";
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = write(to_child_, data.data() + done, data.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The next answer line, or empty at the end of output.
  std::string receive() {
    for (;;) {
      const size_t newline = pending_.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      char buffer[65536];
      const ssize_t n = read(from_child_, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
};

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

void report_median(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
}

void BM_StartToInitializeAnswer(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path();
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    Session session(dir.string());
    session.send(kInitialize);
    const std::string answer = session.receive();
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (answer.empty()) state.SkipWithError("no initialize answer");
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  report_median(state, micros);
}
BENCHMARK(BM_StartToInitializeAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// One request's round trip on an initialized session over `data_dir`.
void round_trip(benchmark::State& state, const std::string& request,
                const fs::path& data_dir = fs::temp_directory_path()) {
  Session session(data_dir.string());
  session.send(kInitialize);
  session.receive();
  session.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    session.send(request);
    const std::string answer = session.receive();
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (answer.empty()) state.SkipWithError("no answer");
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  report_median(state, micros);
}

void BM_ToolsListRoundTrip(benchmark::State& state) {
  round_trip(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
}
BENCHMARK(BM_ToolsListRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PingRoundTrip(benchmark::State& state) { round_trip(state, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"); }
BENCHMARK(BM_PingRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A read of the fixture's page document, its Markdown rendered from the stored rows.
void BM_ReadDocumentRoundTrip(benchmark::State& state) {
  const fs::path copy = fs::temp_directory_path() / ("ostrel-stdio-bench-" + std::to_string(getpid()));
  fs::remove_all(copy);
  fs::copy(fs::path(OSTREL_SHARED_DIR) / "fixtures" / "basic", copy, fs::copy_options::recursive);
  round_trip(state,
             R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"ostrel_read_document",)"
             R"("arguments":{"workspaceId":"basic","documentId":"doc"}}})",
             copy);
  fs::remove_all(copy);
}
BENCHMARK(BM_ReadDocumentRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
