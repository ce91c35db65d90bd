// The adapter's refusals and the cross-attention cache: the single cross graph, and the stream's
// projection and commit graphs, which must leave the same cache contents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <ggml.h>

#include "core/encdec/enc_dec_graphs.h"
#include "models/moonshine_streaming/moonshine_streaming_adapter.h"
#include "models/moonshine_streaming/moonshine_streaming_cache.h"
#include "models/moonshine_streaming/moonshine_streaming_cross.h"
#include "moonshine_streaming_fixture.h"
#include "reference_moonshine_streaming.h"
#include "streaming_test_model.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"
#include "zelcor.h"

namespace zelcor::moonshine_streaming::test {
namespace {

using fixture::MoonshineStreamingFixtureSpec;
using testkit::LogCapture;

TEST(MoonshineStreamingAdapter, WiderDecoderWithoutProjectionBuildsNoGraph) {
  MoonshineStreamingFixtureSpec spec;
  spec.dec_n_heads = 3;
  spec.dec_d_model = 24;
  StreamingModel m(spec);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  LogCapture log;
  const AdapterGraph g = build_adapter_graph(m.fresh_ctx(), m.model().weights, m.model().hp, 4);
  EXPECT_EQ(g.graph, nullptr);
  EXPECT_TRUE(
      log.contains("moonshine_streaming adapter: enc_h (16) != dec_h (24) but adapter_has_proj=false"));
  EXPECT_EQ(build_adapter_graph(m.fresh_ctx(), m.model().weights, m.model().hp, 0).graph, nullptr);
  EXPECT_TRUE(log.contains("moonshine_streaming adapter: invalid arg (ctx="));
}

TEST(MoonshineStreamingAdapter, NamesItsInputsTapAndOutput) {
  StreamingModel m(MoonshineStreamingFixtureSpec{});
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const AdapterGraph g = build_adapter_graph(m.fresh_ctx(), m.model().weights, m.model().hp, 3);
  ASSERT_NE(g.graph, nullptr);
  EXPECT_STREQ(ggml_get_name(g.encoder_in), "adapter.encoder_in");
  EXPECT_STREQ(ggml_get_name(g.pos_ids), "adapter.pos_ids");
  EXPECT_EQ(g.pos_ids->type, GGML_TYPE_I32);
  EXPECT_STREQ(ggml_get_name(g.pos_emb), "adapter.pos_emb");
  EXPECT_STREQ(ggml_get_name(g.output), "adapter.out");
}

struct CacheCase {
  const char* name;
  ggml_type type;
  double tolerance;  // against the reference
};

void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class StreamingCrossCache : public ::testing::TestWithParam<CacheCase> {};

constexpr int32_t kCrossFrames = 7;

// Adapted frames [D, kCrossFrames] into the cache through the single cross graph.
void fill_single(StreamingModel& m, EncDecKvCache& cache, const std::vector<float>& adapted) {
  const CrossKvGraph g = build_cross_kv_graph(m.fresh_ctx(), *m.model().decoder, cache, kCrossFrames);
  ASSERT_NE(g.graph, nullptr);
  ASSERT_TRUE(m.allocate(g.graph));
  write_f32(g.encoder_out, adapted);
  ASSERT_TRUE(m.compute(g.graph));
}

// The stream's way: keys and values of frames [first, first + n) to the host, appended per layer.
void project_span(StreamingModel& m, const std::vector<float>& adapted, int32_t first, int32_t n,
                  std::vector<std::vector<float>>& keys, std::vector<std::vector<float>>& values) {
  const size_t d = static_cast<size_t>(m.model().hp.dec_d_model);
  const CrossProjGraph g = build_cross_kv_proj_graph(m.fresh_ctx(), *m.model().decoder, n);
  ASSERT_NE(g.graph, nullptr);
  ASSERT_TRUE(m.allocate(g.graph));
  write_f32(g.input, std::vector<float>(adapted.begin() + static_cast<std::ptrdiff_t>(first * d),
                                        adapted.begin() + static_cast<std::ptrdiff_t>((first + n) * d)));
  ASSERT_TRUE(m.compute(g.graph));
  ASSERT_EQ(g.keys.size(), keys.size());
  for (size_t l = 0; l < keys.size(); ++l) {
    const std::vector<float> k = read_f32(g.keys[l]), v = read_f32(g.values[l]);
    keys[l].insert(keys[l].end(), k.begin(), k.end());
    values[l].insert(values[l].end(), v.begin(), v.end());
  }
}

TEST_P(StreamingCrossCache, ProjectedSpansCommittedEqualTheSingleCrossGraph) {
  const CacheCase& c = GetParam();
  MoonshineStreamingFixtureSpec spec;
  spec.dec_n_layers = 2;
  StreamingModel m(spec);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const MoonshineStreamingHParams& hp = m.model().hp;
  const std::vector<float> adapted =
      testkit::seeded_values(21, size_t{spec.dec_d_model} * kCrossFrames, 1.0f);

  EncDecKvCache single, streamed;
  ASSERT_TRUE(init_cache(single, m.model().backend, hp, kCrossFrames, 1, c.type));
  ASSERT_TRUE(init_cache(streamed, m.model().backend, hp, kCrossFrames, 1, c.type));
  fill_single(m, single, adapted);

  std::vector<std::vector<float>> keys(2), values(2);
  project_span(m, adapted, 0, 3, keys, values);
  project_span(m, adapted, 3, 1, keys, values);
  project_span(m, adapted, 4, 3, keys, values);
  const CrossCommitGraph commit =
      build_cross_kv_commit_graph(m.fresh_ctx(), *m.model().decoder, streamed, kCrossFrames);
  ASSERT_NE(commit.graph, nullptr);
  ASSERT_TRUE(m.allocate(commit.graph));
  for (size_t l = 0; l < 2; ++l) {
    EXPECT_EQ(std::string(ggml_get_name(commit.keys[l])), "xkv.commit.k_in." + std::to_string(l));
    write_f32(commit.keys[l], keys[l]);
    write_f32(commit.values[l], values[l]);
  }
  ASSERT_TRUE(m.compute(commit.graph));

  const int32_t heads = hp.dec_n_heads;
  const std::vector<float> single_k = read_cross_by_frame(single, single.cross_k, heads),
                           streamed_k = read_cross_by_frame(streamed, streamed.cross_k, heads);
  const std::vector<float> single_v = read_cross_by_frame(single, single.cross_v, heads),
                           streamed_v = read_cross_by_frame(streamed, streamed.cross_v, heads);
  ASSERT_EQ(single_k.size(), streamed_k.size());
  for (size_t i = 0; i < single_k.size(); ++i) {
    ASSERT_NEAR(single_k[i], streamed_k[i], 1e-5 * (1.0 + std::abs(single_k[i]))) << i;
    ASSERT_NEAR(single_v[i], streamed_v[i], 1e-5 * (1.0 + std::abs(single_v[i]))) << i;
  }

  // Layer l's frames sit at element l x D x T_enc, frame after frame.
  const size_t per_layer = size_t{spec.dec_d_model} * kCrossFrames;
  const std::vector<double> input(adapted.begin(), adapted.end());
  for (uint32_t l = 0; l < 2; ++l) {
    const auto from = static_cast<std::ptrdiff_t>(l * per_layer),
               to = from + static_cast<std::ptrdiff_t>(per_layer);
    EXPECT_LT(testkit::ref::max_relative_error({streamed_k.begin() + from, streamed_k.begin() + to},
                                               reference_cross(spec, input, l, true), 1.0),
              c.tolerance);
    EXPECT_LT(testkit::ref::max_relative_error({streamed_v.begin() + from, streamed_v.begin() + to},
                                               reference_cross(spec, input, l, false), 1.0),
              c.tolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(Types, StreamingCrossCache,
                         ::testing::Values(CacheCase{"f32", GGML_TYPE_F32, 1e-5},
                                           CacheCase{"f16", GGML_TYPE_F16, 2e-3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MoonshineStreamingCrossCommit, RefusesACacheItDoesNotFit) {
  StreamingModel m(MoonshineStreamingFixtureSpec{});
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const RotaryDecoder& dec = *m.model().decoder;
  EncDecKvCache cache;
  {
    LogCapture log;
    EXPECT_EQ(build_cross_kv_commit_graph(m.fresh_ctx(), dec, cache, 4).graph, nullptr);
    EXPECT_TRUE(log.contains("moonshine_streaming cross_kv_commit: invalid arg (ctx="));
    EXPECT_TRUE(log.contains(", T_enc=4, cache=null)"));
  }
  ASSERT_TRUE(init_cache(cache, m.model().backend, m.model().hp, 4, 1, GGML_TYPE_F32));
  {
    LogCapture log;
    EXPECT_EQ(build_cross_kv_commit_graph(m.fresh_ctx(), dec, cache, 0).graph, nullptr);
    EXPECT_TRUE(log.contains(", T_enc=0, cache=ok)"));
  }
  {
    LogCapture log;
    EXPECT_EQ(build_cross_kv_commit_graph(m.fresh_ctx(), dec, cache, 5).graph, nullptr);
    EXPECT_TRUE(
        log.contains("moonshine_streaming cross_kv_commit: cache holds 1 layers of 16 x 4 (batch 1), asked "
                     "for 1 layers of 16 x 5"));
  }
  EXPECT_NE(build_cross_kv_commit_graph(m.fresh_ctx(), dec, cache, 4).graph, nullptr);
  LogCapture log;
  EXPECT_EQ(build_cross_kv_proj_graph(m.fresh_ctx(), dec, 0).graph, nullptr);
  EXPECT_TRUE(log.contains("moonshine_streaming cross_kv_proj: invalid arg (ctx="));
  EXPECT_TRUE(log.contains(", n_frames=0)"));
}

}  // namespace
}  // namespace zelcor::moonshine_streaming::test
