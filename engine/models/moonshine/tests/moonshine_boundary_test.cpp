#include <gtest/gtest.h>

#include "moonshine_fixture.h"
#include "testkit/boundary_pairs_expect.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::moonshine {
namespace {

TEST(MoonshineBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  // The decoder is scripted to end after one word, so that each case's run is short.
  fixture::MoonshineFixtureSpec spec;
  spec.script = {fixture::kFirstWordId, fixture::kEosId};
  testkit::expect_boundary_table_holds(fixture::make_moonshine_fixture(spec));
}

// A decoder of more positions and more layers: its cache holds every position in every layer, so
// together the two hold more than the file's shapes imply.
TEST(MoonshineBoundaryTable, RelatedKeysTogetherKeepTheRunWithinTheFilesShapes) {
  fixture::MoonshineFixtureSpec spec;
  spec.script = {fixture::kFirstWordId, fixture::kEosId};
  fixture::MoonshineFixtureSpec deeper = spec;
  deeper.dec_n_layers = 4;
  testkit::expect_boundary_pairs_hold(
      fixture::make_moonshine_fixture(spec),
      {{fixture::make_moonshine_fixture(deeper), "stt.moonshine.decoder.max_position_embeddings", 32768,
        "stt.moonshine.decoder.n_layers", 4,
        "moonshine: stt.moonshine.decoder.max_position_embeddings=32768 makes"}});
}

}  // namespace
}  // namespace zelcor::moonshine
