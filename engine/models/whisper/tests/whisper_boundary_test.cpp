#include <gtest/gtest.h>

#include "testkit/boundary_table_expect.h"
#include "whisper_fixture.h"

namespace zelcor::whisper {
namespace {

// Whisper's token embedding has a row for each of its 51865 ids, hence a narrow model. Its decoder
// is scripted to end after one word, so that each case's run is short.
fixture::WhisperFixtureSpec narrow_whisper() {
  fixture::WhisperFixtureSpec spec;
  spec.enc_n_layers = spec.dec_n_layers = 1;
  spec.d_model = 8;
  spec.ffn_dim = 32;
  spec.max_target_positions = 32;
  spec.script = {{3, fixture::piece_id("Ġhello")}, {4, fixture::kEot}};
  return spec;
}

TEST(WhisperBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_whisper_fixture(narrow_whisper()));
}

}  // namespace
}  // namespace zelcor::whisper
