#include "canary_qwen_fixture.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::canary_qwen {
namespace {

TEST(CanaryQwenBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_canary_qwen_fixture({}));
}

}  // namespace
}  // namespace zelcor::canary_qwen
