#include <gtest/gtest.h>

#include "canary_fixture.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::canary {
namespace {

TEST(CanaryBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  // The decoder is scripted to end after one word, so that each case's run is short.
  fixture::CanaryFixtureSpec spec;
  spec.script = {fixture::kFirstOrdinaryId, fixture::kEosId};
  testkit::expect_boundary_table_holds(fixture::make_canary_fixture(spec));
}

}  // namespace
}  // namespace zelcor::canary
