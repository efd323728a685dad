/*
 * Builds chained errors and renders them two ways: chain joins the message and causes on one line,
 * while report lays them out for the command line, indenting a single cause and numbering several.
 */
#include "support/error.h"

#include <cstdio>

namespace ostrel {
namespace {

// Lines after the first of a multi-line cause continue under the cause's own text.
void append_indented(std::string& out, const std::string& text, size_t indent) {
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
}

}  // namespace

Error Error::caused_by(std::string message, const Error& cause) {
  Error e(std::move(message));
  e.causes_.reserve(cause.causes_.size() + 1);
  // Flattens the cause into this error: its message first, then its own causes, so chains never
  // nest.
  e.causes_.push_back(cause.message_);
  e.causes_.insert(e.causes_.end(), cause.causes_.begin(), cause.causes_.end());
  return e;
}

Error Error::caused_by(std::string message, std::string cause_message) {
  Error e(std::move(message));
  e.causes_.push_back(std::move(cause_message));
  return e;
}

std::string Error::chain() const {
  std::string out = message_;
  for (const auto& c : causes_) {
    out += ": ";
    out += c;
  }
  return out;
}

std::string Error::report() const {
  std::string out = "Error: " + message_;
  if (!causes_.empty()) {
    out += "\n\nCaused by:";
    if (causes_.size() == 1) {
      out += "\n    ";
      append_indented(out, causes_[0], 4);
    } else {
      for (size_t i = 0; i < causes_.size(); ++i) {
        char prefix[32];
        // The index is right-aligned in five columns and followed by ": ", which is seven
        // characters in all and matches the indent of 7 for continuation lines; cause 2, for
        // example, begins "\n    2: ".
        std::snprintf(prefix, sizeof prefix, "\n%5zu: ", i);
        out += prefix;
        append_indented(out, causes_[i], 7);
      }
    }
  }
  out += '\n';
  return out;
}

}  // namespace ostrel
