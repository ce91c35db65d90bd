#pragma once

// A test that cannot run without a tool that setup installs fails under CI (CI=true) and is
// skipped with the reason elsewhere.

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace quorvel::net::testing {

inline bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace quorvel::net::testing

#define QUORVEL_REQUIRE_PREREQUISITE(available, reason)                      \
  do {                                                                       \
    if (!(available)) {                                                      \
      if (::quorvel::net::testing::running_under_ci()) {                     \
        FAIL() << "missing prerequisite: " << (reason);                      \
      } else {                                                               \
        GTEST_SKIP() << "missing prerequisite: " << (reason);                \
      }                                                                      \
    }                                                                        \
  } while (false)
