#include "server/mcp/transport.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel::mcp {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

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
        line.assign(buffer_, start_, end - start_);
      }
      start_ = newline + 1;
      if (start_ == buffer_.size()) {
        buffer_.clear();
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

bool StdioTransport::write_line(std::string_view line) {
  std::string data;
  data.reserve(line.size() + 1);
  data.append(line);
  data += '\n';
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace ostrel::mcp
