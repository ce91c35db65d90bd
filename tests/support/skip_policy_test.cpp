// A skip inside a binary that CTest runs as one test ends the run as CTest's skip; under CI only
// a host's inability stays a skip.
#include "support/skip_policy.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quorvel::test_support {
namespace {

TEST(SkipPolicy, UnderCiOnlyAHostsInabilityStaysASkip) {
  const std::string host = std::string(kHostCannotRun) + "no cpuid faulting";
  struct Case {
    std::string reason;
    bool under_ci;
    bool accepted;
  };
  for (const Case& c : {Case{"needs root", false, true}, Case{"needs root", true, false},
                        Case{"missing prerequisite under CI: no daemon", true, false}, Case{"", true, false},
                        Case{host, false, true}, Case{host, true, true},
                        Case{"no cpuid faulting: " + host, true, false}}) {
    EXPECT_EQ(skip_accepted(c.reason, c.under_ci), c.accepted) << c.reason << (c.under_ci ? " under CI" : "");
  }
}

TEST(SkipPolicy, ExitCodeOfARun) {
  const SkippedTest pulse{"Pulse.Records", "no daemon: pulseaudio not found"};
  const SkippedTest mask{"Mask.Cpuid", std::string(kHostCannotRun) + "no cpuid faulting"};
  struct Case {
    const char* what;
    int gtest_status;
    std::vector<SkippedTest> skipped;
    int exit_code;
    std::vector<std::string> report_has;
  };
  const Case cases[] = {
      {"all passed", 0, {}, 0, {}},
      {"a failure stays a failure", 1, {pulse}, 1, {}},
      {"one skip", 0, {pulse}, kSkipExitCode, {"skipped: Pulse.Records: no daemon", "1 test skipped"}},
      {"two skips", 0, {pulse, mask}, kSkipExitCode, {"skipped: Mask.Cpuid: this host cannot run", "2 tests skipped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream report;
    EXPECT_EQ(run_exit_code(c.gtest_status, c.skipped, report), c.exit_code);
    if (c.report_has.empty()) {
      EXPECT_EQ(report.str(), "");
    }
    for (const std::string& text : c.report_has) EXPECT_NE(report.str().find(text), std::string::npos) << report.str();
  }
}

}  // namespace
}  // namespace quorvel::test_support
