// The program entry: builds the runtime, runs start-up on it and turns the outcome
// into the exit status: 0, 1 after the error report, 101 for an internal fault.

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "main/start_up.h"
#include "runtime/fault_report.h"
#include "runtime/runtime.h"

namespace {

constexpr int kFailure = 1;
constexpr int kInternalFault = 101;

int start_runtime(const std::vector<std::string>& arguments) {
  auto runtime = ostrel::runtime::Runtime::build({});
  if (!runtime) {
    ostrel::runtime::report_fault("Failed building the Runtime: " + runtime.error());
    return kInternalFault;
  }
  ostrel::Result<void> result;
  {
    ostrel::runtime::Runtime::Enter enter(**runtime);
    result = ostrel::run(arguments, **runtime);
  }
  (*runtime)->shutdown();
  if (!result) {
    const std::string report = result.error().report();
    std::fwrite(report.data(), 1, report.size(), stderr);
    return kFailure;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A client that goes away must surface as a failed write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return start_runtime(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    ostrel::runtime::report_fault(e.what());
  } catch (...) {
    ostrel::runtime::report_fault("unknown exception");
  }
  return kInternalFault;
}
