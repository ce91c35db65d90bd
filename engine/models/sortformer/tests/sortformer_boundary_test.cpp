#include <gtest/gtest.h>

#include "sortformer_fixture.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::sortformer {
namespace {

TEST(SortformerBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_sortformer_fixture({}));
}

}  // namespace
}  // namespace zelcor::sortformer
