#include <string>

#include <gtest/gtest.h>

#include "gigaam_fixture.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::gigaam {
namespace {

class GigaamBoundaryTable : public testing::TestWithParam<const char*> {};

TEST_P(GigaamBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  fixture::GigaamFixtureSpec spec;
  spec.head_kind = GetParam();
  testkit::expect_boundary_table_holds(fixture::make_gigaam_fixture(spec));
}

INSTANTIATE_TEST_SUITE_P(Heads, GigaamBoundaryTable, testing::Values("ctc", "rnnt"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace zelcor::gigaam
