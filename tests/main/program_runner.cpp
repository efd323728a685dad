/*
 * Runs the built program with the given arguments and exactly the given environment, writes the
 * input to its standard input while collecting standard output and standard error, and returns
 * both with the exit status. One poll loop serves all three pipes, so a large input cannot
 * deadlock against output the child is waiting to write. A child ended by a signal reports 128
 * plus the signal number, and if the pipes cannot be made the result is a default ProgramRun.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace ostrel::testing {
namespace {

// The pointers point into texts, so texts must stay unchanged until execve; the trailing null ends
// the list as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                       const std::string& input) {
  // With SIGPIPE ignored, writing to a child that already exited fails with an error instead of
  // killing the test process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> argv_texts{OSTREL_BINARY_PATH};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_texts = environment;
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  int in[2], out[2], err[2];
  // Index 0 of each pair is the read end and index 1 the write end.
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Every original pipe end is closed in the child so that only the dup'ed descriptors stay
    // open; otherwise a stray write end would keep the parent from ever seeing end of output.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails, giving the status 127 used for a missing program.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Non-blocking input lets a write take only what fits in the pipe and return, so the loop can go
  // back to reading output.
  fcntl(in[1], F_SETFL, O_NONBLOCK);

  ProgramRun run;
  size_t written = 0;
  int in_fd = in[1];
  // Empty input closes standard input at once, so the child sees end of input.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  char buffer[65536];
  while (out_open || err_open) {
    // Closed streams get fd -1, which poll skips; the loop ends when both outputs close, whether
    // or not all input was written.
    pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up or error still gets a read, which returns 0 or less and marks that stream
      // closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
      } else {
        (i == 0 ? out_open : err_open) = false;
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // Any error other than EAGAIN, such as a child that stopped reading, counts the input as
      // fully written so it is closed and dropped.
      if (n < 0 && errno != EAGAIN) written = input.size();
      if (written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by SIGKILL gives 128 + 9 = 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace ostrel::testing
