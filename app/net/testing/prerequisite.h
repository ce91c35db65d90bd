#pragma once

// A test that cannot run without a tool that setup installs fails under CI (CI=true) and is
// skipped with the reason elsewhere.

#include <string>

#include "support/ci_prerequisite.h"

#define QUORVEL_REQUIRE_PREREQUISITE(available, reason)        \
  do {                                                         \
    if (!(available)) {                                        \
      QUORVEL_MISSING_PREREQUISITE(std::string(reason));       \
    }                                                          \
  } while (false)
