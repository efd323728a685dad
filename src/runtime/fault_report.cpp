/*
 * Builds each line before locking the static mutex, so only the write and flush are serialized and
 * concurrent reports stay whole lines.
 */
#include "runtime/fault_report.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace ostrel::runtime {

void report_fault(std::string_view what) {
  static std::mutex mu;
  std::string line = "internal fault: ";
  line += what;
  line += '\n';
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace ostrel::runtime
