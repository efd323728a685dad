// Reports of internal faults: the one thing the program writes to standard error
// while it serves, so that a fault is visible without disturbing the protocol.

#ifndef OSTREL_RUNTIME_FAULT_REPORT_H_
#define OSTREL_RUNTIME_FAULT_REPORT_H_

#include <string_view>

namespace ostrel::runtime {

// Writes one "internal fault: ..." line to standard error; safe from any thread.
void report_fault(std::string_view what);

}  // namespace ostrel::runtime

#endif  // OSTREL_RUNTIME_FAULT_REPORT_H_
