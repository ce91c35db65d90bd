#include "funasr_nano_fixture.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::funasr_nano {
namespace {

TEST(FunAsrNanoBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_funasr_nano_fixture().file);
}

}  // namespace
}  // namespace zelcor::funasr_nano
