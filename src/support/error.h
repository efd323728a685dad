// The program's error value: a message with a chain of causes, outermost first.
// Operations return it instead of throwing; the server shows it joined by ": ",
// and the command line prints it with "Caused by:" lines.

#ifndef OSTREL_SUPPORT_ERROR_H_
#define OSTREL_SUPPORT_ERROR_H_

#include <expected>
#include <string>
#include <vector>

namespace ostrel {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A new error whose cause chain starts with `cause` (and its own causes).
  static Error caused_by(std::string message, const Error& cause);
  static Error caused_by(std::string message, std::string cause_message);

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // The message followed by ": cause" for each cause in order.
  std::string chain() const;

  // The command line's report: "Error: message", then for a chained error a blank
  // line, "Caused by:" and the causes (four-space indent for one, numbered for
  // several). Ends with one newline.
  std::string report() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

}  // namespace ostrel

#endif  // OSTREL_SUPPORT_ERROR_H_
