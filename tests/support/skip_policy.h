#pragma once
// How a test binary's run ends when some of its tests skipped. CTest runs most binaries as one
// test, so a skip inside one would read as a pass: the binary exits with kSkipExitCode instead,
// which CTest reports as skipped. Under CI a skip is a failure of its test, except where the host
// itself cannot run the test (QUORVEL_HOST_CANNOT_RUN: a CPU feature that no set-up installs).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quorvel::test_support {

// The exit code CTest takes for "skipped" (SKIP_RETURN_CODE of every quorvel_add_test test).
inline constexpr int kSkipExitCode = 77;
// The start of the reason of a skip that CI accepts.
inline constexpr const char* kHostCannotRun = "this host cannot run the test: ";

struct SkippedTest {
  std::string name;    // Suite.Test
  std::string reason;  // the skip's message
};

// Whether a skip with `reason` stays a skip; under CI only a host's inability does.
bool skip_accepted(const std::string& reason, bool under_ci);

// The exit code of a run that GoogleTest ended with `gtest_status`, given the tests that stayed
// skipped; names them in `report` when the code is not gtest_status.
int run_exit_code(int gtest_status, const std::vector<SkippedTest>& skipped, std::ostream& report);

// RUN_ALL_TESTS, where a skip that is not accepted fails its test (before GoogleTest reports the
// test, so that its output reads "FAILED"), ended by run_exit_code. Every test main returns this.
int run_all_tests();

}  // namespace quorvel::test_support

// Skips the current test where the host lacks what it needs and no set-up can give it; the one
// skip that CI accepts.
#define QUORVEL_HOST_CANNOT_RUN(reason) GTEST_SKIP() << ::quorvel::test_support::kHostCannotRun << (reason)
