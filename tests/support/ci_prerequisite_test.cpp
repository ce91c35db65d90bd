// A missing prerequisite fails the test under CI and only there.
#include "support/ci_prerequisite.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvel::test_support {
namespace {

// Sets CI (or unsets it for nullptr) until destroyed.
class CiVariable {
 public:
  explicit CiVariable(const char* value) {
    if (const char* old = std::getenv("CI")) old_ = old;
    if (value != nullptr) {
      ::setenv("CI", value, 1);
    } else {
      ::unsetenv("CI");
    }
  }
  ~CiVariable() {
    if (old_) {
      ::setenv("CI", old_->c_str(), 1);
    } else {
      ::unsetenv("CI");
    }
  }

 private:
  std::optional<std::string> old_;
};

void lacks_the_daemon() { QUORVEL_MISSING_PREREQUISITE(std::string("no daemon: ") + "pulseaudio not found"); }

TEST(CiPrerequisite, OnlyCiTrueOrOneMeansCi) {
  struct Case {
    const char* value;
    bool ci;
  };
  for (const Case c : {Case{nullptr, false}, Case{"", false}, Case{"false", false}, Case{"0", false},
                       Case{"yes", false}, Case{"true", true}, Case{"1", true}}) {
    CiVariable ci(c.value);
    EXPECT_EQ(running_under_ci(), c.ci) << (c.value ? c.value : "(unset)");
  }
}

TEST(CiPrerequisite, UnderCiAMissingPrerequisiteFailsWithItsReason) {
  CiVariable ci("true");
  EXPECT_FATAL_FAILURE(lacks_the_daemon(), "missing prerequisite under CI: no daemon: pulseaudio not found");
}

}  // namespace
}  // namespace quorvel::test_support
