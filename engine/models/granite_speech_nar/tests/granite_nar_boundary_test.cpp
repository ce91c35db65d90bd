#include "granite_nar_fixture.h"
#include "testkit/boundary_pairs_expect.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::granite_nar {
namespace {

TEST(GraniteNarBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_granite_nar_fixture({}).gguf);
}

// A block context within a position table of its own length, whose heads of eight values keep the
// table small: together the two would ask for gigabytes of masks and scores.
TEST(GraniteNarBoundaryTable, RelatedKeysTogetherKeepTheRunWithinTheFilesShapes) {
  fixture::GraniteNarFixtureSpec long_table;
  long_table.max_pos_emb = 32768;
  const std::string e = "stt.granite_nar.encoder.";
  testkit::expect_boundary_pairs_hold(
      fixture::make_granite_nar_fixture({}).gguf,
      {{fixture::make_granite_nar_fixture(long_table).gguf, e + "max_pos_emb", 32768, e + "context_size",
        32768, "granite_nar: stt.granite_nar.encoder.context_size=32768 makes"}});
}

}  // namespace
}  // namespace zelcor::granite_nar
