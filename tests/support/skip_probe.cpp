// A test binary with one test of each ending, picked with --gtest_filter by skip_probe_check.cmake,
// which checks how the real main ends each run.
#include <gtest/gtest.h>

#include "support/ci_prerequisite.h"
#include "support/skip_policy.h"

namespace {

TEST(SkipProbe, Passes) { SUCCEED(); }
TEST(SkipProbe, SkipsRaw) { GTEST_SKIP() << "planted skip"; }
TEST(SkipProbe, LacksAPrerequisite) { QUORVEL_MISSING_PREREQUISITE("planted missing program"); }
TEST(SkipProbe, HostCannotRun) { QUORVEL_HOST_CANNOT_RUN("planted missing CPU feature"); }

}  // namespace
