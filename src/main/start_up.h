// Start-up: the storage handle from the environment, the command line, and then the
// help text, the version, the --check report, or serving MCP on standard input and
// output until the client closes it.

#ifndef OSTREL_MAIN_START_UP_H_
#define OSTREL_MAIN_START_UP_H_

#include <span>
#include <string>

#include "runtime/runtime.h"
#include "support/error.h"

namespace ostrel {

// The whole program after the runtime is built. Reads the environment before any
// argument; writes only to standard output (help, version, report, protocol lines).
// REQUIRES: the calling thread has entered `runtime`.
Result<void> run(std::span<const std::string> arguments, runtime::Runtime& runtime);

}  // namespace ostrel

#endif  // OSTREL_MAIN_START_UP_H_
