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

// Appended after GoogleTest's printers, so its OnTestEnd runs before theirs.
class RefusedSkips : public testing::EmptyTestEventListener {
 public:
  explicit RefusedSkips(bool under_ci) : under_ci_(under_ci) {}
  void OnTestEnd(const testing::TestInfo& test) override {
    if (!test.result()->Skipped()) return;
    const std::string reason = skip_message(*test.result());
    if (!skip_accepted(reason, under_ci_)) ADD_FAILURE() << "skipped under CI, a failure: " << reason;
  }

 private:
  bool under_ci_;
};

std::vector<SkippedTest> skipped_tests(const testing::UnitTest& run) {
  std::vector<SkippedTest> skipped;
  for (int s = 0; s < run.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *run.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& test = *suite.GetTestInfo(t);
      if (test.should_run() && test.result()->Skipped())
        skipped.push_back({std::string(suite.name()) + "." + test.name(), skip_message(*test.result())});
    }
  }
  return skipped;
}

}  // namespace

bool skip_accepted(const std::string& reason, bool under_ci) {
  return !under_ci || std::string_view(reason).starts_with(kHostCannotRun);
}

int run_exit_code(int gtest_status, const std::vector<SkippedTest>& skipped, std::ostream& report) {
  if (gtest_status != 0 || skipped.empty()) return gtest_status;
  for (const SkippedTest& test : skipped) report << "skipped: " << test.name << ": " << test.reason << "\n";
  report << skipped.size() << (skipped.size() == 1 ? " test" : " tests")
         << " skipped: the run exits with " << kSkipExitCode << " so that CTest shows the skip\n";
  return kSkipExitCode;
}

int run_all_tests() {
  testing::UnitTest& run = *testing::UnitTest::GetInstance();
  run.listeners().Append(new RefusedSkips(running_under_ci()));
  const int status = RUN_ALL_TESTS();
  return run_exit_code(status, skipped_tests(run), std::cout);
}

}  // namespace quorvel::test_support
