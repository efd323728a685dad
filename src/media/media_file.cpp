/*
 * Reads one media file whole from inside the import folder without following a symbolic link.
 * open_parent walks from the folder to the file's directory with openat, one component at a time.
 * read_media_file then checks the last name with fstatat, opens it, and requires the opened
 * descriptor to have the same device and inode. read_capped reads at most one byte past the limit,
 * so a file that grew or emptied after fstat shows in the length read.
 */
#include "media/media_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "params/limits.h"
#include "support/utf8_text.h"

namespace ostrel::media {
namespace {

constexpr const char* kNotRegular = "Media import requires a regular file";
constexpr const char* kChanged = "Media file changed or exceeds " OSTREL_TEXT(OSTREL_MEDIA_FILE_MAX_MIB) " MiB";

std::unexpected<Error> os_error(int error_number) {
  return std::unexpected(Error(std::generic_category().message(error_number)));
}

// Directories on the way are only searched, never listed or read.
#ifdef O_PATH
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// Owns one descriptor, -1 when empty, and closes it on destruction; it is move-only so each
// descriptor is closed once.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    // The old descriptor goes to other, which closes it when destroyed; this is how each directory
    // open_parent leaves gets closed.
    std::swap(fd_, other.fd_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The folder that holds path's last component, opened from folder through real
// directories only, and that last component.
Result<std::pair<Descriptor, std::string>> open_parent(const std::filesystem::path& folder,
                                                       const std::filesystem::path& path) {
  const int root = ::open(folder.c_str(), kDirectoryFlags);
  if (root < 0) return os_error(errno);
  Descriptor parent(root);
  std::vector<std::string> names;
  // Folder /d/in and path /d/in/a/b.png give the names a and b.png; any .. component means path
  // leaves folder.
  for (const auto& part : path.lexically_relative(folder)) {
    if (part == "..") return fail("Media file must be inside " + to_text_lossy(folder.string()));
    names.push_back(part.string());
  }
  // An empty relative path names the folder itself, which read_media_file later refuses as not a
  // regular file.
  if (names.empty()) names.push_back(".");
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    // O_NOFOLLOW makes openat fail on a symbolic link, so each step stays on a real directory.
    const int next = ::openat(parent.get(), names[i].c_str(), kDirectoryFlags);
    if (next < 0) return os_error(errno);
    parent = Descriptor(next);
  }
  return std::pair(std::move(parent), std::move(names.back()));
}

// Reads until end of file or until `cap` bytes are held, the buffer first sized for
// `expected` bytes and one more, so that growth past the expected size is seen.
Result<std::vector<uint8_t>> read_capped(int fd, size_t expected, size_t cap) {
  std::vector<uint8_t> bytes(std::min(expected + 1, cap));
  size_t got = 0;
  for (;;) {
    // A full buffer stops the loop at cap or else doubles up to cap. An expected size of 10 gives
    // 11 slots, so an unchanged file ends on a zero read without growing.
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

Result<std::vector<uint8_t>> read_media_file(const std::filesystem::path& folder,
                                             const std::filesystem::path& path) {
  auto parent = open_parent(folder, path);
  if (!parent) return std::unexpected(parent.error());
  const auto& [directory, name] = *parent;

  // Looked at before opening, so that a pipe or a device is never opened at all.
  struct stat checked {};
  if (::fstatat(directory.get(), name.c_str(), &checked, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
  if (!S_ISREG(checked.st_mode)) return fail(kNotRegular);

  // O_NONBLOCK keeps a pipe swapped in after the check from blocking the open; the inode
  // comparison below then refuses it.
  const int fd = ::openat(directory.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  const Descriptor file(fd);
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return os_error(errno);
  if (!S_ISREG(opened.st_mode)) return fail(kNotRegular);
  if (opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) return fail(kChanged);
  if (opened.st_size < 1 || static_cast<uint64_t>(opened.st_size) > limits::kMediaFileMaxBytes) {
    return fail("Media files must contain 1 byte.." OSTREL_TEXT(OSTREL_MEDIA_FILE_MAX_MIB) " MiB");
  }

  // A cap one past the limit lets a file that grew beyond it read as limit+1 bytes, which the size
  // check below refuses.
  auto bytes = read_capped(file.get(), static_cast<size_t>(opened.st_size), limits::kMediaFileMaxBytes + 1);
  if (!bytes) return bytes;
  if (bytes->empty() || bytes->size() > limits::kMediaFileMaxBytes) return fail(kChanged);
  return bytes;
}

}  // namespace ostrel::media
