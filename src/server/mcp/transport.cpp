#include "server/mcp/transport.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::mcp {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
// A buffer grown past this by a long line is given back once that line is out.
constexpr size_t kKeptBufferBytes = 1u << 20;

#ifdef POLLRDHUP
constexpr short kPeerClosed = POLLRDHUP;  // a socket whose peer shut its sending side
#else
constexpr short kPeerClosed = 0;
#endif

// Waits until `fd` is ready for `events`.
void wait_for(int fd, short events) {
  pollfd wanted{fd, events, 0};
  ::poll(&wanted, 1, -1);
}

// Reads more input onto `buffer`; false at the end of input or on an error.
bool fill(std::string& buffer) {
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // The process that started this one may have handed over a non-blocking file.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_for(STDIN_FILENO, POLLIN);
      continue;
    }
    return false;
  }
}

}  // namespace

StdioTransport::StdioTransport(size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

Transport::ReadStatus StdioTransport::read_line(std::string& line) {
  bool too_long = false;
  size_t scanned = start_;
  for (;;) {
    const size_t newline = buffer_.find('\n', scanned);
    if (newline != std::string::npos) {
      if (!too_long && newline - start_ > max_line_bytes_) too_long = true;
      if (!too_long) {
        size_t end = newline;
        if (end > start_ && buffer_[end - 1] == '\r') --end;
        if (start_ == 0 && newline > kKeptBufferBytes) {
          // A long line fills the buffer from its start: hand the buffer itself over
          // and keep only the little that was read after the line.
          line.swap(buffer_);
          buffer_.assign(line, newline + 1);
          line.resize(end);
          start_ = 0;
          return ReadStatus::kLine;
        }
        line.assign(buffer_, start_, end - start_);
      }
      start_ = newline + 1;
      if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
        if (buffer_.capacity() > kKeptBufferBytes) std::string().swap(buffer_);
      } else if (buffer_.capacity() > kKeptBufferBytes && buffer_.size() - start_ <= kKeptBufferBytes) {
        // A long line is behind: what follows it moves to a buffer of its own size.
        buffer_ = buffer_.substr(start_);
        start_ = 0;
      }
      return too_long ? ReadStatus::kTooLong : ReadStatus::kLine;
    }
    if (buffer_.size() - start_ > max_line_bytes_) {
      // Drop what was read of the over-long line and keep looking for its end.
      too_long = true;
      buffer_.clear();
      start_ = 0;
    }
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    scanned = buffer_.size();
    if (at_end_ || !fill(buffer_)) {
      at_end_ = true;
      if (too_long) {
        buffer_.clear();
        return ReadStatus::kTooLong;
      }
      if (buffer_.empty()) return ReadStatus::kEnd;
      // A last line without a line break still counts.
      line.swap(buffer_);
      buffer_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return ReadStatus::kLine;
    }
  }
}

bool StdioTransport::input_closed() {
  if (at_end_) return true;
  pollfd input{STDIN_FILENO, static_cast<short>(POLLIN | kPeerClosed), 0};
  if (::poll(&input, 1, 0) <= 0) return false;
  return (input.revents & (POLLHUP | POLLERR | POLLNVAL | kPeerClosed)) != 0;
}

bool StdioTransport::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_for(STDOUT_FILENO, POLLOUT);
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace ostrel::mcp
