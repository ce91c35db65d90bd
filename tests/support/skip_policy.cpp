#include "support/skip_policy.h"

#include <iostream>
#include <string_view>

#include "support/ci_prerequisite.h"

namespace quorvel::test_support {
namespace {

std::string skip_message(const testing::TestResult& result) {
  for (int i = 0; i < result.total_part_count(); ++i) {
    const testing::TestPartResult& part = result.GetTestPartResult(i);
    if (part.skipped()) return part.message();
  }
  return "";
}

std::vector<SkippedTest> skipped_tests(const testing::UnitTest& run) {
  std::vector<SkippedTest> skipped;
  for (int s = 0; s < run.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *run.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& test = *suite.GetTestInfo(t);
      if (!test.should_run() || !test.result()->Skipped()) continue;
      skipped.push_back({std::string(suite.name()) + "." + test.name(), skip_message(*test.result())});
    }
  }
  return skipped;
}

}  // namespace

int run_exit_code(int gtest_status, const std::vector<SkippedTest>& skipped, bool under_ci, std::ostream& report) {
  if (gtest_status != 0 || skipped.empty()) return gtest_status;
  bool refused = false;
  for (const SkippedTest& test : skipped) {
    const bool accepted = !under_ci || std::string_view(test.reason).starts_with(kHostCannotRun);
    refused = refused || !accepted;
    report << (accepted ? "skipped: " : "skipped under CI, a failure: ") << test.name << ": " << test.reason << "\n";
  }
  if (refused) return 1;
  report << skipped.size() << (skipped.size() == 1 ? " test" : " tests")
         << " skipped: the run exits with " << kSkipExitCode << " so that CTest shows the skip\n";
  return kSkipExitCode;
}

int run_all_tests() {
  const int status = RUN_ALL_TESTS();
  return run_exit_code(status, skipped_tests(*testing::UnitTest::GetInstance()), running_under_ci(), std::cout);
}

}  // namespace quorvel::test_support
