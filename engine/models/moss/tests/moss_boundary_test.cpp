#include "moss_fixture.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::moss {
namespace {

TEST(MossBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_moss_fixture({}).file);
}

}  // namespace
}  // namespace zelcor::moss
