// The on-device model's functions as a C program calls them (shim_caller.c): never available,
// every answer an error record of its own, NULL accepted by the release. Leaks are the sanitizer
// build's to report.

#include <gtest/gtest.h>

#include <string>

#include "shim_caller.h"

namespace {

TEST(AppleIntelligenceShimTest, ACProgramSeesAnUnavailableModelAndTwoIndependentErrorRecords) {
  ShimObservation seen;
  observe_shim(&seen);
  EXPECT_EQ(seen.available, 0);
  EXPECT_TRUE(seen.responses_null);
  EXPECT_EQ(seen.success, 0);
  EXPECT_EQ(std::string(seen.first_error),
            "Apple Intelligence is not available in this build (SDK requirement not met).");
  EXPECT_TRUE(seen.distinct);
  EXPECT_TRUE(seen.second_intact);
}

}  // namespace
