#include "testkit/boundary_table_expect.h"
#include "voxtral_fixture.h"

namespace zelcor::voxtral {
namespace {

TEST(VoxtralBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_voxtral_fixture({}).file);
}

}  // namespace
}  // namespace zelcor::voxtral
