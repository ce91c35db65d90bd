#include <gtest/gtest.h>

#include "moonshine_fixture.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::moonshine {
namespace {

TEST(MoonshineBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  // The decoder is scripted to end after one word, so that each case's run is short.
  fixture::MoonshineFixtureSpec spec;
  spec.script = {fixture::kFirstWordId, fixture::kEosId};
  testkit::expect_boundary_table_holds(fixture::make_moonshine_fixture(spec));
}

}  // namespace
}  // namespace zelcor::moonshine
