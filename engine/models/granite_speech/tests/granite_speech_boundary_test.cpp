#include "granite_speech_fixture.h"
#include "testkit/boundary_pairs_expect.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::granite {
namespace {

TEST(GraniteSpeechBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_granite_speech_fixture().file);
}

// A block context within a position table of its own length, whose heads of eight values keep the
// table small, and a projector window whose audio tokens fit a decoder of enough positions: each key
// alone is refused by the other, together they would ask for gigabytes of masks, scores and padding.
TEST(GraniteSpeechBoundaryTable, RelatedKeysTogetherKeepTheRunWithinTheFilesShapes) {
  fixture::GraniteSpeechFixtureSpec long_table;
  long_table.enc_max_pos_emb = 32768;
  const std::string e = "stt.granite.encoder.";
  testkit::expect_boundary_pairs_hold(
      fixture::make_granite_speech_fixture().file,
      {{fixture::make_granite_speech_fixture(long_table).file, e + "max_pos_emb", 32768, e + "context_size",
        32768, "granite: stt.granite.encoder.context_size=32768 makes"},
       {fixture::make_granite_speech_fixture().file, "stt.granite.window_size", 15 << 20,
        "stt.granite.decoder.max_position_embeddings", 1 << 22,
        "granite: stt.granite.window_size=15728640 makes"}});
}

}  // namespace
}  // namespace zelcor::granite
