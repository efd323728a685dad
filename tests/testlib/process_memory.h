// The memory a running process holds, as Linux reports it in /proc/<pid>/status:
// for tests and benchmarks that bound the built program's memory from outside.

#ifndef OSTREL_TESTS_TESTLIB_PROCESS_MEMORY_H_
#define OSTREL_TESTS_TESTLIB_PROCESS_MEMORY_H_

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace ostrel::testlib {

struct ProcessMemory {
  size_t resident_bytes = 0;       // VmRSS
  size_t peak_resident_bytes = 0;  // VmHWM: the most the process has held so far
};

// The process's memory now; none when its status cannot be read.
std::optional<ProcessMemory> process_memory(pid_t pid);

}  // namespace ostrel::testlib

#endif  // OSTREL_TESTS_TESTLIB_PROCESS_MEMORY_H_
