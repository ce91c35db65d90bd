#include "testkit/boundary_pairs_expect.h"
#include "testkit/boundary_table_expect.h"
#include "voxtral_realtime_fixture.h"

namespace zelcor::voxtral_realtime {
namespace {

TEST(VoxtralRealtimeBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_voxtral_realtime_fixture().file);
}

// A decoder window within the cap of positions, in a decoder of more layers: a stream's cache holds
// the window in every layer, so together the two would hold more than the file's shapes imply.
TEST(VoxtralRealtimeBoundaryTable, RelatedKeysTogetherKeepTheRunWithinTheFilesShapes) {
  fixture::VoxtralRealtimeFixtureSpec deeper;
  deeper.dec_layers = 4;
  const std::string d = "stt.voxtral_realtime.decoder.";
  testkit::expect_boundary_pairs_hold(
      fixture::make_voxtral_realtime_fixture().file,
      {{fixture::make_voxtral_realtime_fixture(deeper).file, d + "sliding_window", 65536, d + "n_layers", 4,
        "voxtral_realtime: stt.voxtral_realtime.decoder.sliding_window=65536 makes"}});
}

}  // namespace
}  // namespace zelcor::voxtral_realtime
