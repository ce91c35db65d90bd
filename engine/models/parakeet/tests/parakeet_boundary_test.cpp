#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "parakeet_fixture.h"
#include "testkit/boundary_table_expect.h"

namespace zelcor::parakeet {
namespace {

using fixture::ParakeetFixtureSpec;

// A seed of each decoding head with a predictor, of the unlimited and both chunked attention styles
// (a cache-aware stream and a buffered one), and with the prompt keys.
struct Seed {
  const char* name;
  std::function<void(ParakeetFixtureSpec&)> shape;
};

void PrintTo(const Seed& s, std::ostream* os) { *os << s.name; }

class ParakeetBoundaryTable : public testing::TestWithParam<Seed> {};

TEST_P(ParakeetBoundaryTable, EveryNumberOfTheSeedAtItsBoundsEndsInAStatus) {
  ParakeetFixtureSpec spec;
  GetParam().shape(spec);
  testkit::expect_boundary_table_holds(fixture::make_parakeet_fixture(spec));
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, ParakeetBoundaryTable,
    testing::Values(Seed{"tdt_with_prompts", [](ParakeetFixtureSpec& s) { s.prompts = 2; }},
                    Seed{"rnnt_cache_aware_stream",
                         [](ParakeetFixtureSpec& s) {
                           s.head = "rnnt";
                           s.style = "chunked_limited";
                           s.causal_conv = true;
                         }},
                    Seed{"rnnt_chunked_with_right_context",
                         [](ParakeetFixtureSpec& s) {
                           s.head = "rnnt";
                           s.style = "chunked_limited_with_rc";
                           s.causal_conv = true;
                         }}),
    [](const testing::TestParamInfo<Seed>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelcor::parakeet
