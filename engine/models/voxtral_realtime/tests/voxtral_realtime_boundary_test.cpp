#include "testkit/boundary_table_expect.h"
#include "voxtral_realtime_fixture.h"

namespace zelcor::voxtral_realtime {
namespace {

TEST(VoxtralRealtimeBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_voxtral_realtime_fixture().file);
}

}  // namespace
}  // namespace zelcor::voxtral_realtime
