// The program refuses every write while a process named like the desktop application
// runs. Tests that write through the built program ask here first and skip with the
// reason, since such a process on the machine says nothing about the program.

#ifndef OSTREL_TESTS_TESTLIB_DESKTOP_APP_GATE_H_
#define OSTREL_TESTS_TESTLIB_DESKTOP_APP_GATE_H_

#include <optional>
#include <string>

namespace ostrel::testlib {

// "Ostrel is running on this machine; the write tests need it closed" when the
// system's process list holds a name the program takes for the application; none
// otherwise, also when the list cannot be read (the program then says why itself).
// The list is read once per test process.
std::optional<std::string> desktop_app_blocks_writes();

}  // namespace ostrel::testlib

#endif  // OSTREL_TESTS_TESTLIB_DESKTOP_APP_GATE_H_
