// A skip inside a binary that CTest runs as one test ends the run as CTest's skip, and fails it
// under CI unless the host cannot run the test.
#include "support/skip_policy.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quorvel::test_support {
namespace {

TEST(SkipPolicy, ExitCodeOfARun) {
  const SkippedTest missing{"Pulse.Records", "no daemon: pulseaudio not found"};
  const SkippedTest raw{"Instance.OtherUser", "needs root"};
  const SkippedTest host{"Mask.Cpuid", std::string(kHostCannotRun) + "no cpuid faulting"};
  struct Case {
    const char* what;
    int gtest_status;
    std::vector<SkippedTest> skipped;
    bool under_ci;
    int exit_code;
    std::string report_has;
  };
  const Case cases[] = {
      {"all passed", 0, {}, false, 0, ""},
      {"all passed under CI", 0, {}, true, 0, ""},
      {"a failure stays a failure", 1, {missing}, false, 1, ""},
      {"a failure under CI stays a failure", 1, {host}, true, 1, ""},
      {"a skip outside CI", 0, {missing}, false, kSkipExitCode, "skipped: Pulse.Records: no daemon"},
      {"a host skip outside CI", 0, {host}, false, kSkipExitCode, "skipped: Mask.Cpuid"},
      {"a raw skip under CI", 0, {raw}, true, 1, "skipped under CI, a failure: Instance.OtherUser: needs root"},
      {"a host skip under CI", 0, {host}, true, kSkipExitCode, "skipped: Mask.Cpuid: this host cannot run"},
      {"one refused among accepted", 0, {host, raw}, true, 1, "a failure: Instance.OtherUser"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream report;
    EXPECT_EQ(run_exit_code(c.gtest_status, c.skipped, c.under_ci, report), c.exit_code);
    if (c.report_has.empty()) {
      EXPECT_EQ(report.str(), "");
    } else {
      EXPECT_NE(report.str().find(c.report_has), std::string::npos) << report.str();
    }
  }
}

}  // namespace
}  // namespace quorvel::test_support
