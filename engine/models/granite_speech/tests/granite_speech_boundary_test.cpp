#include "granite_speech_fixture.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::granite {
namespace {

TEST(GraniteSpeechBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_granite_speech_fixture().file);
}

}  // namespace
}  // namespace zelcor::granite
