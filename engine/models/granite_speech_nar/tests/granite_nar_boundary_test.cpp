#include "granite_nar_fixture.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::granite_nar {
namespace {

TEST(GraniteNarBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_granite_nar_fixture({}).gguf);
}

}  // namespace
}  // namespace zelcor::granite_nar
