/*
 * Serialises nlohmann::json values to text without recursion: compact when indent is negative,
 * pretty otherwise. write pushes one Frame for each non-empty container it opens. It then emits
 * the next member of the top frame, and closes the bracket once that frame's iterator reaches the
 * end. Scalars are appended directly by append_scalar, which hands strings and doubles to the crdt
 * formatting helpers, so escapes and number forms match theirs.
 */
#include "support/json_writer.h"

#include <vector>

#include "crdt/any.h"
#include "crdt/number_format.h"

namespace ostrel {
namespace {

// Containers are walked with an explicit stack so that deep values cannot exhaust the
// call stack.
struct Frame {
  const nlohmann::json* value;
  nlohmann::json::const_iterator next;
  // True until the frame's first member is written, so that a comma goes only between members.
  bool first = true;
};

void append_scalar(std::string& out, const nlohmann::json& v) {
  using Kind = nlohmann::json::value_t;
  switch (v.type()) {
    case Kind::null:
    case Kind::discarded:
      out += "null";
      break;
    case Kind::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Kind::number_integer:
      out += std::to_string(v.get<int64_t>());
      break;
    case Kind::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      break;
    case Kind::number_float:
      out += crdt::format_json_double(v.get<double>());
      break;
    case Kind::string:
      append_json_string(out, v.get_ref<const std::string&>());
      break;
    // Binary values are written as an array of their byte values; bytes 1 and 255 give [1,255].
    case Kind::binary: {
      out += '[';
      bool first = true;
      for (uint8_t b : v.get_binary()) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(b);
      }
      out += ']';
      break;
    }
    case Kind::array:
    case Kind::object:
      break;
  }
}

void newline(std::string& out, int indent, size_t depth) {
  if (indent < 0) return;
  out += '\n';
  out.append(depth * static_cast<size_t>(indent), ' ');
}

std::string write(const nlohmann::json& root, int indent) {
  std::string out;
  std::vector<Frame> stack;
  auto open = [&](const nlohmann::json& v) {
    if (!v.is_structured()) {
      append_scalar(out, v);
      return;
    }
    // Empty containers are closed at once, so they get no frame and no line break inside.
    if (v.empty()) {
      out += v.is_array() ? "[]" : "{}";
      return;
    }
    out += v.is_array() ? '[' : '{';
    stack.push_back(Frame{&v, v.cbegin()});
  };
  open(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const bool is_array = top.value->is_array();
    if (top.next == top.value->cend()) {
      stack.pop_back();
      // The frame is popped first so that the closing bracket is indented at the parent's depth;
      // at indent 2, a top-level object's } lands at column 0.
      newline(out, indent, stack.size());
      out += is_array ? ']' : '}';
      continue;
    }
    if (!top.first) out += ',';
    top.first = false;
    newline(out, indent, stack.size());
    auto it = top.next++;
    if (!is_array) {
      append_json_string(out, it.key());
      out += indent < 0 ? ":" : ": ";
    }
    // This must come last: open may push onto the stack and move its elements, which leaves top
    // dangling.
    open(*it);
  }
  return out;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) { crdt::append_json_string(out, text); }

std::string write_json(const nlohmann::json& value) { return write(value, -1); }

std::string write_json_pretty(const nlohmann::json& value) { return write(value, 2); }

}  // namespace ostrel
