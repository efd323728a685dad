// The shared child-process helper against small shell programs: what reaches each
// stream, exit statuses, deadlines that expire, and kills.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testlib/program_process.h"

namespace ostrel::testlib {
namespace {

// Throws on a failed start so each test can use the process directly; standard error is discarded
// unless a test asks otherwise.
ProgramProcess start_shell(const std::string& script, ErrorOutput errors = ErrorOutput::kDiscard) {
  auto started = ProgramProcess::start({.program = "/bin/sh", .arguments = {"-c", script}, .error_output = errors});
  if (!started) throw std::runtime_error(started.error().chain());
  return std::move(*started);
}

TEST(RunProgram, CollectsBothStreamsAndTheStatus) {
  struct Case {
    std::string script;
    std::string input;
    int status;
    std::string out;
    std::string err;
  };
  // A child killed by signal 9 reports 128 + 9, the same form used for the deadline kills below.
  const Case cases[] = {
      {"cat", "one\ntwo\n", 0, "one\ntwo\n", ""},
      {"echo out; echo err >&2; exit 3", "", 3, "out\n", "err\n"},
      {"printf %s \"$GREETING\"", "", 0, "hi there", ""},
      {"kill -9 $$", "", 128 + 9, "", ""},
      // The child stops reading early: the rest of the input is dropped, no hang.
      {"head -c 3", std::string(1 << 20, 'x'), 0, "xxx", ""},
  };
  for (const Case& c : cases) {
    // The environment passed is exactly this one variable, which the printf case reads back.
    const ProgramRun run = run_program("/bin/sh", {"-c", c.script}, {"GREETING=hi there"}, c.input);
    EXPECT_EQ(run.status, c.status) << c.script;
    EXPECT_EQ(run.out, c.out) << c.script;
    EXPECT_EQ(run.err, c.err) << c.script;
  }
}

TEST(RunProgram, PassesInputLargerThanAPipeWhileReadingOutput) {
  std::string input;
  // The input grows past 4 MiB, well beyond a pipe's buffer, so the child's echoed output has to
  // be drained while input is still being written, or both sides would block.
  for (int i = 0; input.size() < (4u << 20); ++i) input += "line " + std::to_string(i) + "\n";
  const ProgramRun run = run_program("/bin/sh", {"-c", "cat; cat /dev/null >&2"}, {}, input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.size(), input.size());
  EXPECT_TRUE(run.out == input);
}

// A child that never ends is killed once its time is up, and what it wrote is kept: a
// hanging program fails its own test instead of the whole run.
TEST(RunProgram, KillsAChildStillRunningAfterItsLimitAndKeepsItsOutput) {
  // The exec makes sleep replace the shell, so the killed process is the one holding the pipes.
  const ProgramRun run =
      run_program("/bin/sh", {"-c", "echo started; exec sleep 600"}, {}, "", std::chrono::milliseconds(200));
  EXPECT_EQ(run.status, 128 + 9);
  EXPECT_EQ(run.out, "started\n");
}

TEST(ProgramProcess, FinishKillsAChildThatClosedItsOutputButNeverExits) {
  // Closing standard output first means end of output arrives early; finish must still kill the
  // child once the 200 ms pass, not wait for it.
  ProgramProcess child = start_shell("exec >&-; exec sleep 600");
  EXPECT_EQ(child.finish(std::chrono::milliseconds(200)), 128 + 9);
}

TEST(RunProgram, MissingProgramExitsWith127) {
  EXPECT_EQ(run_program("/nonexistent/program", {}, {}).status, 127);
}

// Lines are sent before any are read; the shell answers each one and exits with 4 when its input
// ends.
TEST(ProgramProcess, SpeaksLinesAndEndsCleanly) {
  ProgramProcess child = start_shell("while read line; do echo \"got $line\"; done; exit 4");
  ASSERT_TRUE(child.send_line("a"));
  ASSERT_TRUE(child.send_line("b"));
  EXPECT_EQ(child.read_line(), "got a");
  EXPECT_EQ(child.read_line(Clock::now() + std::chrono::seconds(30)), "got b");
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 4);
  // After finish the process is gone: the pid is -1, sending fails and a second wait gives -1.
  EXPECT_EQ(child.pid(), -1);
  EXPECT_FALSE(child.send_line("late"));
  EXPECT_EQ(child.wait(), -1);
}

TEST(ProgramProcess, DeadlineExpiresOnASilentChildAndKillKeepsWrittenOutput) {
  ProgramProcess child = start_shell("echo ready; exec sleep 60");
  EXPECT_EQ(child.read_line(), "ready");
  const auto start = Clock::now();
  // A silent child makes the read return nothing once its deadline passes; the bounds below show
  // it neither returned early nor hung.
  EXPECT_EQ(child.read_line(start + std::chrono::milliseconds(200)), std::nullopt);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::seconds(10));

  // One write for both lines, so "second" is already in the pipe when "first" is read and the kill
  // cannot land between the two echoes.
  ProgramProcess writer = start_shell("printf 'first\\nsecond\\n'; exec sleep 60");
  EXPECT_EQ(writer.read_line(), "first");
  // After a hard kill, output already in the pipe stays readable, and the next read then reports
  // the end.
  writer.kill_hard();
  EXPECT_EQ(writer.pid(), -1);
  EXPECT_EQ(writer.read_line(Clock::now() + std::chrono::seconds(30)), "second");
  EXPECT_EQ(writer.read_line(Clock::now() + std::chrono::seconds(30)), std::nullopt);
}

TEST(ProgramProcess, AppendsStandardErrorToAFile) {
  // The process id in the name keeps concurrent test runs from sharing a file; removing it first
  // means the file holds only this test's lines.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("ostrel-helpers-" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(file);
  for (const char* word : {"one", "two"}) {
    // Two separate children append to the same file, so the text must be both lines in start
    // order.
    auto started = ProgramProcess::start({.program = "/bin/sh",
                                          .arguments = {"-c", std::string("echo ") + word + " >&2"},
                                          .error_output = ErrorOutput::kAppendToFile,
                                          .error_file = file});
    ASSERT_TRUE(started) << started.error().chain();
    EXPECT_EQ(started->finish(std::chrono::seconds(30)), 0);
  }
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "one\ntwo\n");
  std::filesystem::remove(file);

  // The unopenable error file makes start itself fail, before any program runs.
  auto unwritable = ProgramProcess::start({.program = "/bin/sh",
                                           .error_output = ErrorOutput::kAppendToFile,
                                           .error_file = "/nonexistent/dir/errors.txt"});
  ASSERT_FALSE(unwritable);
  EXPECT_NE(unwritable.error().chain().find("Cannot open the standard error"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::testlib
