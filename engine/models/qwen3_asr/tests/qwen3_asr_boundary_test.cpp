#include "qwen3_asr_fixture.h"
#include "testkit/boundary_pairs_expect.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::qwen3_asr {
namespace {

TEST(Qwen3AsrBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_qwen3_asr_fixture().file);
}

// An encoder window whose chunk stays within the cap of samples because of a shorter hop: its padded
// chunk's stem and attention would still ask for gigabytes.
TEST(Qwen3AsrBoundaryTable, RelatedKeysTogetherKeepTheRunWithinTheFilesShapes) {
  testkit::expect_boundary_pairs_hold(
      fixture::make_qwen3_asr_fixture().file,
      {{fixture::make_qwen3_asr_fixture().file, "stt.qwen3_asr.encoder.n_window", 65536,
        "stt.frontend.hop_length", 128, "qwen3_asr: stt.qwen3_asr.encoder.n_window=65536 makes"}});
}

}  // namespace
}  // namespace zelcor::qwen3_asr
