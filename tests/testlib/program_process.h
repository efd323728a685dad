// The built program as a child process for tests and benchmarks: started with given
// arguments and environment over pipes (or descriptors of the caller's own), spoken to
// a line at a time, run to the end with a whole standard input, or killed at any moment.

#ifndef OSTREL_TESTS_TESTLIB_PROGRAM_PROCESS_H_
#define OSTREL_TESTS_TESTLIB_PROGRAM_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace ostrel::testlib {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, as poll takes them: -1 without one, 0 once it
// passed.
int poll_timeout(std::optional<Clock::time_point> deadline);

// Where the child's standard error goes.
enum class ErrorOutput {
  kDiscard,       // /dev/null
  kAppendToFile,  // ProgramStart::error_file, created when missing
  kCapture,       // a pipe, read by communicate()
};

struct ProgramStart {
  std::string program;
  std::vector<std::string> arguments{};
  std::vector<std::string> environment{};  // exactly these "NAME=value" variables
  ErrorOutput error_output = ErrorOutput::kDiscard;
  std::filesystem::path error_file{};
  // The child's standard input or output is this descriptor of the caller's, which
  // stays the caller's to close, instead of a pipe to the parent.
  std::optional<int> input_fd{};
  std::optional<int> output_fd{};
};

struct ProgramOutput {
  std::string out;
  std::string err;
};

class ProgramProcess {
 public:
  // Forks and executes how.program; an exec failure shows as exit status 127.
  static Result<ProgramProcess> start(const ProgramStart& how);

  ProgramProcess(ProgramProcess&& other) noexcept;
  ProgramProcess& operator=(ProgramProcess&& other) noexcept;
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;
  // Kills the process if it was not reaped yet.
  ~ProgramProcess();

  // The child's id until it is reaped, -1 after.
  pid_t pid() const { return pid_; }

  // Writes line and a newline; false when standard input is closed or the child no
  // longer reads. Always false when the child was given ProgramStart::input_fd.
  bool send_line(std::string_view line);

  // The next line of standard output without its newline; none at the end of output
  // or, when a deadline is given, once it passes. Always none when the child was given
  // ProgramStart::output_fd.
  std::optional<std::string> read_line(std::optional<Clock::time_point> deadline = std::nullopt);

  // Closes the child's standard input.
  void close_input();

  // Writes input to standard input and closes it, meanwhile reading standard output
  // (and a captured standard error) until both end. Lines not yet read come first.
  // With ProgramStart::input_fd input is dropped; with output_fd, out stays empty.
  // Once `deadline` passes the child is killed, and what it wrote before is kept.
  ProgramOutput communicate(const std::string& input, std::optional<Clock::time_point> deadline = std::nullopt);

  // Closes standard input, discards output up to its end (giving up when no line comes
  // for `quiet`) and reaps; the exit status, or 128 + signal; -1 if already reaped. A
  // child that has not exited `quiet` after that is killed: 128 + SIGKILL.
  int finish(std::chrono::milliseconds quiet);

  // Sends SIGKILL and reaps. Output written before stays readable.
  void kill_hard();

  // Waits for the exit; the exit status, or 128 + signal; -1 if already reaped.
  int wait();

  // As wait, but gives up at deadline: none while the process still runs.
  std::optional<int> wait_until(Clock::time_point deadline);

 private:
  ProgramProcess() = default;
  void close_all();

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int errors_from_child_ = -1;
  bool output_ended_ = false;
  std::string pending_;
};

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal; -1 when it could not start
  std::string out;
  std::string err;
};

// How long run_program waits by default: far beyond any run the tests make, yet short
// of the test's own time limit, so that a child that hangs fails its test alone.
inline constexpr std::chrono::seconds kRunLimit{120};

// Runs program with arguments, exactly the variables of environment and input on
// standard input, which is then closed; collects both outputs and the status. A child
// still running after `limit` is killed: status 128 + SIGKILL.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment, const std::string& input = "",
                       std::chrono::milliseconds limit = kRunLimit);

// The path of `name` in the folder of the running executable, or `name` alone when
// that folder cannot be found.
std::string beside_this_executable(std::string_view name);

}  // namespace ostrel::testlib

#endif  // OSTREL_TESTS_TESTLIB_PROGRAM_PROCESS_H_
