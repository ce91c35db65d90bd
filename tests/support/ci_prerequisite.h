#pragma once
// A test whose prerequisite (a program, a daemon, a codec) is missing. Outside CI it is skipped
// with the reason; under CI (CI=true), where setup installs every prerequisite, the same reason
// fails it, so a green CI run never hides a test that did not run.
#include <gtest/gtest.h>

#include <string>

namespace quorvel::test_support {

// True when the environment says CI=true (or CI=1).
bool running_under_ci();

}  // namespace quorvel::test_support

// Ends the current test (or SetUp) with `reason`, a string: a skip outside CI, a failure under it.
#define QUORVEL_MISSING_PREREQUISITE(reason)                                                  \
  do {                                                                                         \
    const std::string quorvel_missing_reason = (reason);                                       \
    if (::quorvel::test_support::running_under_ci()) {                                         \
      GTEST_FAIL() << "missing prerequisite under CI: " << quorvel_missing_reason;             \
    }                                                                                          \
    GTEST_SKIP() << quorvel_missing_reason;                                                    \
  } while (false)
