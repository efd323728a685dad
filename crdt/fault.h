// The engine's one exception: a fault, raised when a state its invariants exclude
// is met or a call breaks its contract. It ends the running operation only; the
// operation's boundary catches it and reports the message.

#ifndef CRDT_FAULT_H_
#define CRDT_FAULT_H_

#include <stdexcept>
#include <string>

namespace crdt {

class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& message) : std::runtime_error(message) {}
};

// Throws a Fault with the fixed message.
[[noreturn]] void fault(const std::string& message);

}  // namespace crdt

#endif  // CRDT_FAULT_H_
