/*
 * Lists the short names of running processes by walking a proc tree. Each all-digit entry is a
 * process whose comm file is read, processes that end during the walk are skipped, and any other
 * error fails the whole listing with one message. system_process_lister uses this walk on Linux
 * and, elsewhere, a lister that always fails.
 */
#include "storage/process_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

namespace ostrel::storage {
namespace {

constexpr const char* kListFailed = "Cannot list running processes to check for Ostrel Desktop";

// Only names made wholly of ASCII digits are process directories, so entries such as "self" and
// the empty name are skipped.
bool is_pid(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Reads the one-line name file of a process. ENOENT and ESRCH mean the process has
// ended, which leaves nothing to check.
Result<std::optional<std::string>> read_comm(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ESRCH) return std::optional<std::string>();
    return std::unexpected(Error::caused_by(kListFailed, std::generic_category().message(errno)));
  }
  // comm holds one short line, so a single read into 256 bytes, retried on EINTR, takes all of it.
  char buffer[256];
  ssize_t got = 0;
  do {
    got = ::read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  // Saved before close, since close may change errno.
  const int read_errno = errno;
  ::close(fd);
  if (got < 0) {
    if (read_errno == ESRCH) return std::optional<std::string>();
    return std::unexpected(Error::caused_by(kListFailed, std::generic_category().message(read_errno)));
  }
  // A read that returns 0 bytes gives an empty name, which is still returned as a process name.
  std::string name(buffer, static_cast<size_t>(got));
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return std::optional<std::string>(std::move(name));
}

}  // namespace

Result<std::vector<std::string>> list_proc_names(const std::filesystem::path& proc_root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(proc_root, ec);
  if (ec) return std::unexpected(Error::caused_by(kListFailed, ec.message()));
  std::vector<std::string> names;
  // increment(ec) reports failures through ec instead of throwing, so ec is checked on each pass
  // and again after the loop ends.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(Error::caused_by(kListFailed, ec.message()));
    const std::string entry = it->path().filename().string();
    if (!is_pid(entry)) continue;
    auto name = read_comm(it->path() / "comm");
    if (!name) return std::unexpected(name.error());
    if (*name) names.push_back(std::move(**name));
  }
  if (ec) return std::unexpected(Error::caused_by(kListFailed, ec.message()));
  return names;
}

ProcessLister system_process_lister() {
#if defined(__linux__)
  return [] { return list_proc_names("/proc"); };
#else
  return []() -> Result<std::vector<std::string>> {
    return std::unexpected(Error::caused_by(kListFailed, "no process listing on this system"));
  };
#endif
}

}  // namespace ostrel::storage
