#include <gtest/gtest.h>

#include "granite5_ctc_fixture.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::granite5_ctc {
namespace {

TEST(Granite5CtcBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_granite5_ctc_fixture({}));
}

}  // namespace
}  // namespace zelcor::granite5_ctc
