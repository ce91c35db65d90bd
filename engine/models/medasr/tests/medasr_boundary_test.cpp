#include <gtest/gtest.h>

#include "medasr_fixture.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::medasr {
namespace {

TEST(MedAsrBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_medasr_fixture({}));
}

}  // namespace
}  // namespace zelcor::medasr
