#include <gtest/gtest.h>

#include "moonshine_streaming_fixture.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::moonshine_streaming {
namespace {

TEST(MoonshineStreamingBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  // Positions for the table's second of audio, and a decoder scripted to end after one word, so that
  // each case's run is short.
  fixture::MoonshineStreamingFixtureSpec spec;
  spec.max_position_embeddings = 64;
  spec.script = {fixture::kFirstWordId, fixture::kEosId};
  testkit::expect_boundary_table_holds(fixture::make_moonshine_streaming_fixture(spec));
}

}  // namespace
}  // namespace zelcor::moonshine_streaming
