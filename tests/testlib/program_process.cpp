/*
 * Runs a child process over pipes so that a test can talk to it. start builds argv and envp, makes
 * the pipes and the standard error target, and forks; the child moves them onto descriptors 0, 1
 * and 2 before execve, and the parent keeps only its own ends. send_line writes lines out, and
 * read_line gathers partial reads in pending_; communicate takes pending_ first, so lines already
 * buffered are kept. finish, kill_hard, wait and wait_until reap the child and set pid_ to -1,
 * after which each of them returns at once.
 */
#include "testlib/program_process.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

namespace ostrel::testlib {
namespace {

// Output and error are read 64 KiB at a time, into a stack buffer.
constexpr size_t kChunk = 65536;

// The pointers point into texts, so texts must outlive the result and must not grow; the trailing
// null ends the list as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Setting fd to -1 turns a second call into a no-op, which close_pipes and close_all rely on.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads errno, so callers build the error before close() or anything else can change it.
Error system_error(const std::string& what) { return Error::caused_by(what, std::strerror(errno)); }

}  // namespace

// A deadline 2.5 s away gives 2500; one that has passed gives 0, so poll returns at once and
// callers treat that as a timeout. Very long waits are clamped to INT_MAX.
int poll_timeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

Result<ProgramProcess> ProgramProcess::start(const ProgramStart& how) {
  // A child that exits early must fail our writes, not kill the caller.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> argv_texts{how.program};
  argv_texts.insert(argv_texts.end(), how.arguments.begin(), how.arguments.end());
  std::vector<std::string> env_texts = how.environment;
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  // Every descriptor is close-on-exec, so that children started side by side do not
  // hold each other's pipes open.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  const auto close_pipes = [&] {
    for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
  };
  // Pipes are made only for the streams the caller gives no descriptor for.
  if ((!how.input_fd && pipe2(in, O_CLOEXEC) != 0) || (!how.output_fd && pipe2(out, O_CLOEXEC) != 0)) {
    Error failure = system_error("Cannot make pipes");
    close_pipes();
    return std::unexpected(failure);
  }
  switch (how.error_output) {
    case ErrorOutput::kDiscard:
      err[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
      break;
    case ErrorOutput::kAppendToFile:
      err[1] = open(how.error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      break;
    case ErrorOutput::kCapture:
      // Setting err[1] to -1 sends a failed pipe into the same check as a failed open().
      if (pipe2(err, O_CLOEXEC) != 0) err[1] = -1;
      break;
  }
  // All three modes show failure as a negative err[1], so this one check covers them.
  if (err[1] < 0) {
    Error failure = system_error("Cannot open the standard error of " + how.program);
    close_pipes();
    return std::unexpected(failure);
  }

  // A descriptor the caller supplies takes the place of the pipe end.
  const int child_in = how.input_fd.value_or(in[0]);
  const int child_out = how.output_fd.value_or(out[1]);
  const pid_t pid = fork();
  // In the child, dup2 clears close-on-exec on descriptors 0 to 2, so those survive execve while
  // every other pipe end closes.
  if (pid == 0) {
    dup2(child_in, 0);
    dup2(child_out, 1);
    dup2(err[1], 2);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stream flushing copied from the parent; 127 marks a failed
    // exec.
    _exit(127);
  }
  if (pid < 0) {
    Error failure = system_error("Cannot start " + how.program);
    close_pipes();
    return std::unexpected(failure);
  }
  // The parent closes the child's ends, so the child's exit brings end of file on from_child_ and
  // makes later writes fail.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  ProgramProcess process;
  process.pid_ = pid;
  process.to_child_ = std::exchange(in[1], -1);
  process.from_child_ = std::exchange(out[0], -1);
  process.errors_from_child_ = std::exchange(err[0], -1);
  return process;
}

// The source is left with pid_ and every descriptor at -1, so its destructor neither kills nor
// closes anything.
ProgramProcess::ProgramProcess(ProgramProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      to_child_(std::exchange(other.to_child_, -1)),
      from_child_(std::exchange(other.from_child_, -1)),
      errors_from_child_(std::exchange(other.errors_from_child_, -1)),
      output_ended_(other.output_ended_),
      pending_(std::move(other.pending_)) {}

// The current child is killed and its descriptors closed before other's are taken over.
ProgramProcess& ProgramProcess::operator=(ProgramProcess&& other) noexcept {
  if (this != &other) {
    kill_hard();
    close_all();
    pid_ = std::exchange(other.pid_, -1);
    to_child_ = std::exchange(other.to_child_, -1);
    from_child_ = std::exchange(other.from_child_, -1);
    errors_from_child_ = std::exchange(other.errors_from_child_, -1);
    output_ended_ = other.output_ended_;
    pending_ = std::move(other.pending_);
  }
  return *this;
}

ProgramProcess::~ProgramProcess() {
  kill_hard();
  close_all();
}

void ProgramProcess::close_all() {
  close_fd(to_child_);
  close_fd(from_child_);
  close_fd(errors_from_child_);
}

// Loops because write may take only part of the data. EINTR retries; any other failure, such as
// EPIPE after the child exits (SIGPIPE is ignored), returns false.
bool ProgramProcess::send_line(std::string_view line) {
  if (to_child_ < 0) return false;
  std::string data(line);
  data += '\n';
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(to_child_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Returns a buffered line first and reads more only when pending_ holds no newline. A last
// fragment with no newline stays in pending_ after output ends and is never returned here.
std::optional<std::string> ProgramProcess::read_line(std::optional<Clock::time_point> deadline) {
  for (;;) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    if (output_ended_ || from_child_ < 0) return std::nullopt;
    pollfd fd{from_child_, POLLIN, 0};
    const int timeout = poll_timeout(deadline);
    const int ready = poll(&fd, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the deadline passed; what has been read so far stays in pending_ for a later
    // call.
    if (ready <= 0) return std::nullopt;
    char buffer[kChunk];
    const ssize_t n = read(from_child_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error marks output as ended; the loop goes round once more to return
    // any complete line still buffered.
    if (n <= 0) {
      output_ended_ = true;
      continue;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

void ProgramProcess::close_input() { close_fd(to_child_); }

ProgramOutput ProgramProcess::communicate(const std::string& input, std::optional<Clock::time_point> deadline) {
  ProgramOutput output;
  output.out = std::exchange(pending_, std::string());
  // With empty input, standard input is closed at once, so the child sees end of file without any
  // write.
  if (input.empty()) close_input();
  // Non-blocking writes let the loop keep reading output while the child's input pipe is full, so
  // neither side waits on the other.
  if (to_child_ >= 0) fcntl(to_child_, F_SETFL, fcntl(to_child_, F_GETFL) | O_NONBLOCK);
  bool out_open = !output_ended_ && from_child_ >= 0;
  bool err_open = errors_from_child_ >= 0;
  size_t written = 0;
  char buffer[kChunk];
  while (out_open || err_open) {
    // poll skips entries with a negative descriptor, so finished streams and a closed input drop
    // out of the set.
    pollfd fds[3] = {{out_open ? from_child_ : -1, POLLIN, 0},
                     {err_open ? errors_from_child_ : -1, POLLIN, 0},
                     {to_child_, POLLOUT, 0}};
    const int ready = poll(fds, 3, poll_timeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout or a poll failure ends the exchange; the child is killed and the output read so
    // far is returned.
    if (ready <= 0) {
      // Not reaped here: the caller's wait() gives the status.
      if (pid_ > 0) kill(pid_, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP with no data still leads to a read, which returns 0 and closes that stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? output.out : output.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (i == 0 ? out_open : err_open) = false;
      }
    }
    if (to_child_ >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(to_child_, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // The child stopped reading: the rest of the input is dropped.
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      // Closing input once everything is written (or dropped) gives the child its end of file.
      if (written == input.size()) close_input();
    }
  }
  // Output is now drained or abandoned, so read_line does not read again.
  output_ended_ = true;
  close_input();
  return output;
}

int ProgramProcess::finish(std::chrono::milliseconds quiet) {
  close_input();
  if (pid_ <= 0) return -1;
  // Unread output must not block the exit.
  while (read_line(Clock::now() + quiet)) {
  }
  // The child gets a second `quiet` period to exit by itself. With quiet = 100 ms: output is read
  // until 100 ms pass with no line, then up to 100 ms more for the exit, then SIGKILL.
  if (const std::optional<int> status = wait_until(Clock::now() + quiet)) return *status;
  kill(pid_, SIGKILL);
  return wait();
}

void ProgramProcess::kill_hard() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  wait();
}

// A child that called exit(3) gives 3; one killed by SIGKILL (9) gives 137.
int ProgramProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// waitpid has no timeout, so this checks with WNOHANG every 10 ms. A waitpid error other than
// EINTR gives none.
std::optional<int> ProgramProcess::wait_until(Clock::time_point deadline) {
  if (pid_ <= 0) return -1;
  for (;;) {
    int status = 0;
    const pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (reaped < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment, const std::string& input,
                       std::chrono::milliseconds limit) {
  // One deadline covers both communicate and the wait, so limit bounds the whole run rather than
  // each step.
  const Clock::time_point deadline = Clock::now() + limit;
  auto process = ProgramProcess::start(
      {.program = program, .arguments = arguments, .environment = environment, .error_output = ErrorOutput::kCapture});
  // A failed start returns the default ProgramRun, whose status is -1.
  if (!process) return {};
  ProgramOutput output = process->communicate(input, deadline);
  ProgramRun run;
  if (const std::optional<int> status = process->wait_until(deadline)) {
    run.status = *status;
  } else {
    // wait_until gave none, so the child is killed and reaped, and the status is set to 128 +
    // SIGKILL instead of the value wait() returns.
    process->kill_hard();
    run.status = 128 + SIGKILL;
  }
  run.out = std::move(output.out);
  run.err = std::move(output.err);
  return run;
}

std::string beside_this_executable(std::string_view name) {
  char self[PATH_MAX];
  // readlink does not add a terminating null, hence the byte held back here and the terminator
  // written below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string(name);
  self[n] = '\0';
  return (std::filesystem::path(self).parent_path() / name).string();
}

}  // namespace ostrel::testlib
