#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/boundary_table.h"

namespace zelcor::testkit {

// The boundary-value table of `seed` holds: the seed itself loads and runs, and no case broke a rule
// (each fault line names its key and value).
inline void expect_boundary_table_holds(const GgufFixture& seed) {
  const BoundaryTableReport report = run_boundary_table(seed);
  EXPECT_TRUE(report.seed_ran) << "the seed must load and run, or no case is measured against it";
  EXPECT_GT(report.cases, 0);
  EXPECT_THAT(report.faults, testing::IsEmpty());
}

}  // namespace zelcor::testkit
