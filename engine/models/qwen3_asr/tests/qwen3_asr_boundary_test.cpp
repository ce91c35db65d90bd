#include "qwen3_asr_fixture.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::qwen3_asr {
namespace {

TEST(Qwen3AsrBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_qwen3_asr_fixture().file);
}

}  // namespace
}  // namespace zelcor::qwen3_asr
