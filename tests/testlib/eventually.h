// Waiting in tests for something another thread makes true, without a fixed sleep.

#ifndef OSTREL_TESTS_TESTLIB_EVENTUALLY_H_
#define OSTREL_TESTS_TESTLIB_EVENTUALLY_H_

#include <chrono>
#include <thread>

namespace ostrel::testlib {

// Polls `condition` every millisecond until it holds; false when it still does not
// after 10 s.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

}  // namespace ostrel::testlib

#endif  // OSTREL_TESTS_TESTLIB_EVENTUALLY_H_
