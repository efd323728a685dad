// For test fixtures that build in constructors and one-line helpers: the value of a
// Result, or its error's text thrown, which the test framework reports as a failure.

#ifndef OSTREL_TESTS_TESTLIB_OR_THROW_H_
#define OSTREL_TESTS_TESTLIB_OR_THROW_H_

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "support/error.h"

namespace ostrel::testlib {

// The value of result; throws std::runtime_error with the error chain otherwise.
template <typename T>
T or_throw(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().chain());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace ostrel::testlib

#endif  // OSTREL_TESTS_TESTLIB_OR_THROW_H_
