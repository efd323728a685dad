/*
 * Builds the display and debug strings of client ids and ids; each shows the client's 53-bit
 * number, never the raw value with its high bits.
 */
#include "crdt/ids.h"

namespace crdt {

std::string ClientID::to_string() const { return std::to_string(number()); }

std::string ClientID::debug_string() const { return "ClientID(" + to_string() + ")"; }

std::string ID::to_string() const {
  return "<" + client.to_string() + "#" + std::to_string(clock) + ">";
}

std::string ID::debug_string() const {
  return "ID { client: " + client.debug_string() + ", clock: " + std::to_string(clock) + " }";
}

}  // namespace crdt
