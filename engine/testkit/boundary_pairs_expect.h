#pragma once

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/boundary_pairs.h"

namespace zelcor::testkit {

// The related-key cases of `seed` hold: the seed itself loads and runs, every pair was tried and
// none broke a rule (each fault line names both keys and values).
inline void expect_boundary_pairs_hold(const GgufFixture& seed, const std::vector<BoundaryPair>& pairs) {
  const BoundaryTableReport report = run_boundary_pairs(seed, pairs);
  EXPECT_TRUE(report.seed.ran) << "the seed must load and run, or no case is measured against it";
  EXPECT_EQ(report.cases, static_cast<int>(pairs.size()));
  EXPECT_THAT(report.faults, testing::IsEmpty());
}

}  // namespace zelcor::testkit
