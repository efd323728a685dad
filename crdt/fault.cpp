/*
 * Throws the engine's Fault with the given message.
 */
#include "crdt/fault.h"

namespace crdt {

void fault(const std::string& message) { throw Fault(message); }

}  // namespace crdt
