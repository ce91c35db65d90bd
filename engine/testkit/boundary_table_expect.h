#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/boundary_table.h"

namespace zelcor::testkit {

// The boundary-value table of `seed` holds: the seed itself loads and runs, streams where its model
// streams and runs as a batch where its architecture has batches, and no case broke a rule (each
// fault line names its key and value).
inline void expect_boundary_table_holds(const GgufFixture& seed) {
  const BoundaryTableReport report = run_boundary_table(seed);
  EXPECT_TRUE(report.seed.ran) << "the seed must load and run, or no case is measured against it";
  EXPECT_EQ(report.seed.streamed, report.seed.streams) << "a seed whose model streams must stream";
  EXPECT_EQ(report.seed.batched, report.seed.batches) << "a seed whose architecture has batches must run one";
  EXPECT_GT(report.cases, 0);
  EXPECT_THAT(report.faults, testing::IsEmpty());
}

}  // namespace zelcor::testkit
