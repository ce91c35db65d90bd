#include <gtest/gtest.h>

#include "cohere_fixture.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::cohere {
namespace {

TEST(CohereBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  // The decoder is scripted to end after one word, so that each case's run is short.
  fixture::CohereFixtureSpec spec;
  spec.script = {fixture::kFirstOrdinaryId, fixture::kEosId};
  testkit::expect_boundary_table_holds(fixture::make_cohere_fixture(spec));
}

}  // namespace
}  // namespace zelcor::cohere
