// Where protocol lines come from and go to: one message a line in each direction.
// The service writes one whole line, or several joined by "\n", at a time; a
// transport only moves bytes.

#ifndef OSTREL_SERVER_MCP_TRANSPORT_H_
#define OSTREL_SERVER_MCP_TRANSPORT_H_

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::mcp {

// Longer input lines are skipped whole and answered with a parse error.
inline constexpr size_t kMaxLineBytes = 64u << 20;

class Transport {
 public:
  enum class ReadStatus { kLine, kTooLong, kEnd };

  virtual ~Transport() = default;

  // Reads the next line into `line`, without its "\n" and a "\r" before it. kTooLong
  // when the line was longer than the limit (its bytes are skipped); kEnd at the end
  // of input or on a read error.
  virtual ReadStatus read_line(std::string& line) = 0;

  // True once the other end has closed the input, even while lines of it are still
  // unread. Never blocks.
  virtual bool input_closed() = 0;

  // Writes `line` and a "\n", then flushes; `line` may hold several lines joined by
  // "\n", to be read one by one. False when the output is gone, or when
  // writes were stopped; a write stopped midway leaves part of its line out.
  virtual bool write_line(std::string_view line) = 0;

  // Makes the write in progress give up soon, and every later one fail at once.
  // Safe from any thread.
  virtual void stop_writes() = 0;
};

// Standard input and standard output. Standard output is switched to non-blocking
// writes for the transport's lifetime, so that a write to a client that does not read
// can be given up.
class StdioTransport : public Transport {
 public:
  explicit StdioTransport(size_t max_line_bytes = kMaxLineBytes);
  StdioTransport(const StdioTransport&) = delete;
  StdioTransport& operator=(const StdioTransport&) = delete;
  ~StdioTransport() override;

  ReadStatus read_line(std::string& line) override;
  bool input_closed() override;
  bool write_line(std::string_view line) override;
  void stop_writes() override;

 private:
  size_t max_line_bytes_;
  int output_flags_ = -1;  // standard output's flags before, restored at the end
  std::atomic<bool> writes_stopped_ = false;
  std::string buffer_;  // bytes read but not yet handed out
  size_t start_ = 0;    // where the unread part of buffer_ begins
  bool at_end_ = false;
};

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_TRANSPORT_H_
