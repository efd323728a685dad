// Where protocol lines come from and go to: one message a line in each direction.
// The transport reads lines and moves the bytes it is given out; framing what it
// writes into lines is the service's.

#ifndef OSTREL_SERVER_MCP_TRANSPORT_H_
#define OSTREL_SERVER_MCP_TRANSPORT_H_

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

  // Writes all of `bytes`, waiting for the client as long as it takes. False when the
  // output is gone. Called from one thread at a time.
  virtual bool write(std::string_view bytes) = 0;
};

// Standard input and standard output, used as they were handed over: their flags are
// shared with every process that holds the same open files, so they are left alone.
class StdioTransport : public Transport {
 public:
  explicit StdioTransport(size_t max_line_bytes = kMaxLineBytes);
  StdioTransport(const StdioTransport&) = delete;
  StdioTransport& operator=(const StdioTransport&) = delete;

  ReadStatus read_line(std::string& line) override;
  bool input_closed() override;
  // Called from the line writer's thread alone, which shares the transport: a write
  // the client never takes returns into a live transport whenever it returns.
  bool write(std::string_view bytes) override;

 private:
  size_t max_line_bytes_;
  std::string buffer_;  // bytes read but not yet handed out
  size_t start_ = 0;    // where the unread part of buffer_ begins
  bool at_end_ = false;
};

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_TRANSPORT_H_
