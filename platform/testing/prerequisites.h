#pragma once

// A test that needs a tool set-up installs: outside CI a missing one skips the test with the
// reason; under CI (CI=true) it fails it.

#include <optional>
#include <string>
#include <vector>

#include "support/ci_prerequisite.h"

namespace quorvel::platform::testing {

using test_support::running_under_ci;

// The tools of `tools` that are not on PATH, as one text; none when all are there.
std::optional<std::string> missing_tools(const std::vector<std::string>& tools);

}  // namespace quorvel::platform::testing

// Skips (outside CI) or fails (under CI) the current test when `reason` (an optional text) is set.
#define QUORVEL_REQUIRE(reason)                                    \
  do {                                                             \
    if (auto quorvel_missing = (reason)) {                         \
      QUORVEL_MISSING_PREREQUISITE(*quorvel_missing);              \
    }                                                              \
  } while (false)
