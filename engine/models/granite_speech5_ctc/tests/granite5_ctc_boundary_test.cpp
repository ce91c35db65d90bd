#include <gtest/gtest.h>

#include "granite5_ctc_fixture.h"
#include "testkit/boundary_pairs_expect.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::granite5_ctc {
namespace {

TEST(Granite5CtcBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  testkit::expect_boundary_table_holds(fixture::make_granite5_ctc_fixture({}));
}

// A block context within a position table of its own length, whose heads of eight values keep the
// table small: together the two would ask for gigabytes of masks and scores.
TEST(Granite5CtcBoundaryTable, RelatedKeysTogetherKeepTheRunWithinTheFilesShapes) {
  fixture::Granite5CtcFixtureSpec long_table;
  long_table.max_pos_emb = 32768;
  const std::string e = "stt.granite5_ctc.encoder.";
  testkit::expect_boundary_pairs_hold(
      fixture::make_granite5_ctc_fixture({}),
      {{fixture::make_granite5_ctc_fixture(long_table), e + "max_pos_emb", 32768, e + "context_size", 32768,
        "granite5_ctc: stt.granite5_ctc.encoder.context_size=32768 makes"}});
}

}  // namespace
}  // namespace zelcor::granite5_ctc
