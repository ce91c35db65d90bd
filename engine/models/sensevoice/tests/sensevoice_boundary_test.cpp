#include <gtest/gtest.h>

#include "sensevoice_fixture.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::sensevoice {
namespace {

TEST(SenseVoiceBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_sensevoice_fixture({}));
}

}  // namespace
}  // namespace zelcor::sensevoice
