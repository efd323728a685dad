#include "media/media_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace ostrel::media {
namespace {

constexpr const char* kNotRegular = "Media import requires a regular file";
constexpr const char* kChanged = "Media file changed or exceeds 20 MiB";

std::unexpected<Error> os_error(int error_number) {
  return std::unexpected(Error(std::generic_category().message(error_number)));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads until end of file or until `cap` bytes are held, the buffer first sized for
// `expected` bytes and one more, so that growth past the expected size is seen.
Result<std::vector<uint8_t>> read_capped(int fd, size_t expected, size_t cap) {
  std::vector<uint8_t> bytes(std::min(expected + 1, cap));
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got == cap) break;
      bytes.resize(std::min(2 * bytes.size(), cap));
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

Result<std::vector<uint8_t>> read_media_file(const std::filesystem::path& path) {
  // Looked at before opening, so that a pipe or a device is never opened at all.
  struct stat checked {};
  if (::lstat(path.c_str(), &checked) != 0) return os_error(errno);
  if (!S_ISREG(checked.st_mode)) return fail(kNotRegular);

  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  const Descriptor file(fd);
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return os_error(errno);
  if (!S_ISREG(opened.st_mode)) return fail(kNotRegular);
  if (opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) return fail(kChanged);
  if (opened.st_size < 1 || static_cast<uint64_t>(opened.st_size) > kMaxMediaFileBytes) {
    return fail("Media files must contain 1 byte..20 MiB");
  }

  auto bytes = read_capped(file.get(), static_cast<size_t>(opened.st_size), kMaxMediaFileBytes + 1);
  if (!bytes) return bytes;
  if (bytes->empty() || bytes->size() > kMaxMediaFileBytes) return fail(kChanged);
  return bytes;
}

}  // namespace ostrel::media
