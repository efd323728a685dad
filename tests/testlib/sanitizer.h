// Whether this build runs under a sanitizer, with GCC or clang: tests whose sizes,
// times or memory bounds hold only for the plain build scale down or skip there.

#ifndef OSTREL_TESTS_TESTLIB_SANITIZER_H_
#define OSTREL_TESTS_TESTLIB_SANITIZER_H_

// GCC announces the sanitizers with macros of its own, clang through __has_feature;
// the nesting keeps __has_feature away from preprocessors that lack it.
#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef OSTREL_ADDRESS_SANITIZER
#define OSTREL_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__)
#define OSTREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OSTREL_THREAD_SANITIZER 1
#endif
#endif
#ifndef OSTREL_THREAD_SANITIZER
#define OSTREL_THREAD_SANITIZER 0
#endif

namespace ostrel::testlib {

inline constexpr bool kAddressSanitizer = OSTREL_ADDRESS_SANITIZER;
inline constexpr bool kThreadSanitizer = OSTREL_THREAD_SANITIZER;
// Either: the program runs many times slower and its memory is the sanitizer's.
inline constexpr bool kSanitized = kAddressSanitizer || kThreadSanitizer;

}  // namespace ostrel::testlib

#endif  // OSTREL_TESTS_TESTLIB_SANITIZER_H_
