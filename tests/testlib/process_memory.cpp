/*
 * Reads a process's current and peak resident memory from its Linux status file by scanning every
 * line for the two fields and converting their kilobyte values to bytes.
 */
#include "testlib/process_memory.h"

#include <fstream>
#include <sstream>
#include <string>

namespace ostrel::testlib {

std::optional<ProcessMemory> process_memory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  ProcessMemory memory;
  bool rss = false;
  bool peak = false;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string name;
    size_t kilobytes = 0;
    // Each line starts with a name and a number; if the number cannot be read, kilobytes is left
    // at 0.
    fields >> name >> kilobytes;
    if (name == "VmRSS:") {
      memory.resident_bytes = kilobytes * 1024;
      rss = true;
    } else if (name == "VmHWM:") {
      memory.peak_resident_bytes = kilobytes * 1024;
      peak = true;
    }
  }
  // Both fields must be present; otherwise the result is none rather than a half-filled record.
  if (!rss || !peak) return std::nullopt;
  return memory;
}

}  // namespace ostrel::testlib
