#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "parakeet_fixture.h"
#include "testkit/boundary_pairs_expect.h"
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

// Stream contexts within a position table of any length (pos_emb_max_len shapes no tensor): a
// cache-aware stream's caches of the left context and a buffered window of the widest menu entry would
// hold more than the file's shapes imply.
TEST(ParakeetBoundaryPairs, RelatedKeysTogetherKeepTheStreamsWithinTheFilesShapes) {
  ParakeetFixtureSpec spec;
  spec.head = "rnnt";
  spec.style = "chunked_limited_with_rc";
  spec.causal_conv = true;
  const testkit::GgufFixture seed = fixture::make_parakeet_fixture(spec);
  const std::string e = "stt.parakeet.encoder.";
  testkit::expect_boundary_pairs_hold(
      seed, {{seed, e + "pos_emb_max_len", 1 << 20, e + "att_context_left", 1 << 20,
              "parakeet: stt.parakeet.encoder.att_context_left=1048576 makes"},
             {seed, e + "pos_emb_max_len", 1 << 20, e + "att_chunk_chunk_choices", 1 << 20,
              "parakeet: the widest buffered window"}});
}

}  // namespace
}  // namespace zelcor::parakeet
