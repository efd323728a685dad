// Runs the built program as a child process with a given environment and standard
// input, and collects its exit status, standard output and standard error.

#ifndef OSTREL_TESTS_MAIN_PROGRAM_RUNNER_H_
#define OSTREL_TESTS_MAIN_PROGRAM_RUNNER_H_

#include <string>
#include <vector>

#include "testlib/program_process.h"

namespace ostrel::testing {

using testlib::ProgramRun;

// Runs OSTREL_BINARY_PATH with `arguments`, exactly the variables of `environment`
// ("NAME=value"), and `input` on standard input, which is then closed.
inline ProgramRun run_program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                              const std::string& input = "") {
  return testlib::run_program(OSTREL_BINARY_PATH, arguments, environment, input);
}

}  // namespace ostrel::testing

#endif  // OSTREL_TESTS_MAIN_PROGRAM_RUNNER_H_
