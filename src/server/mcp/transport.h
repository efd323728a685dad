// Where protocol lines come from and go to: one message a line in each direction.
// The service writes each line whole under its own lock; a transport only moves bytes.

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

  // Writes `line` and a "\n", then flushes. False when the output is gone.
  virtual bool write_line(std::string_view line) = 0;
};

// Standard input and standard output.
class StdioTransport : public Transport {
 public:
  explicit StdioTransport(size_t max_line_bytes = kMaxLineBytes);

  ReadStatus read_line(std::string& line) override;
  bool write_line(std::string_view line) override;

 private:
  size_t max_line_bytes_;
  std::string buffer_;  // bytes read but not yet handed out
  size_t start_ = 0;    // where the unread part of buffer_ begins
  bool at_end_ = false;
};

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_TRANSPORT_H_
