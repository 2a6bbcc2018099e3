#pragma once
// Tests built with the address or undefined-behaviour sanitizers. Whole runs that need the
// optimizer's solvers or many subsets run many times slower there; their big cases are run by the
// release build alone and skip themselves here, saying so:
//
//   TEST(Runs, BigCase) {
//     TREVO_RELEASE_ONLY("forty columns of the full enumeration");
//     ...
//   }
//
// A table of cases keeps its small ones under the sanitizers and passes over the others:
//
//   for (const auto& c : cases) {
//     if (!c.small && trv::test::release_only(c.name)) continue;
//     ...
//   }
#include <gtest/gtest.h>

#include <iostream>
#include <string_view>

// TREVO_TEST_ADDRESS_SANITIZER: 1 in a build with the address sanitizer (GCC and clang name it
// differently), whose allocator and reserved address space some cases must allow for.
#if defined(__SANITIZE_ADDRESS__)
#define TREVO_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TREVO_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TREVO_TEST_ADDRESS_SANITIZER
#define TREVO_TEST_ADDRESS_SANITIZER 0
#endif

#if TREVO_TEST_ADDRESS_SANITIZER
#define TREVO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer)
#define TREVO_TEST_SANITIZED 1
#endif
#endif
#ifndef TREVO_TEST_SANITIZED
#define TREVO_TEST_SANITIZED 0
#endif

namespace trv::test {

// True in a build with the sanitizers.
inline constexpr bool kSanitized = TREVO_TEST_SANITIZED != 0;

// The line printed for a case left to the release build.
inline constexpr std::string_view kReleaseOnly = "release build only, too slow under the sanitizers: ";

// True, after saying which case it passes over, in a sanitizer build; false in a release build.
inline bool release_only(std::string_view what) {
  if (kSanitized) std::cout << "[ SANITIZER ] " << kReleaseOnly << what << std::endl;
  return kSanitized;
}

}  // namespace trv::test

// Skips the rest of the test in a sanitizer build, with the reason in the skip message.
#define TREVO_RELEASE_ONLY(what)                                           \
  if (!::trv::test::kSanitized) {                                          \
  } else                                                                   \
    GTEST_SKIP() << ::trv::test::kReleaseOnly << what

