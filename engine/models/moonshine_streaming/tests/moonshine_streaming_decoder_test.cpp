// The decoder over the session's cache: the cache's element type and sizes, and the one-token
// graph with the model's own output head against the double-precision reference.
#include <gtest/gtest.h>

#include <vector>

#include <ggml.h>

#include "core/encdec/enc_dec_graphs.h"
#include "models/moonshine_streaming/moonshine_streaming_cache.h"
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

TEST(MoonshineStreamingCache, ElementTypeIsHalfOnlyForKvType2) {
  const struct {
    int32_t session_type;
    ggml_type type;
  } cases[] = {
      {0, GGML_TYPE_F32}, {1, GGML_TYPE_F32}, {2, GGML_TYPE_F16}, {3, GGML_TYPE_F32}, {-1, GGML_TYPE_F32}};
  for (const auto& c : cases) EXPECT_EQ(cache_type(c.session_type), c.type) << c.session_type;
}

TEST(MoonshineStreamingCache, PositionsAreTheDecodersAtMost2048WhenBatched) {
  const struct {
    int32_t positions, batch, n_ctx;
  } cases[] = {{32, 1, 32}, {32, 4, 32}, {4096, 1, 4096}, {4096, 2, 2048}, {2048, 3, 2048}, {2049, 2, 2048}};
  for (const auto& c : cases) {
    MoonshineStreamingHParams hp;
    hp.max_position_embeddings = c.positions;
    EXPECT_EQ(cache_positions(hp, c.batch), c.n_ctx) << c.positions << " x " << c.batch;
  }
}

TEST(MoonshineStreamingCache, SingleAndBatchedLayouts) {
  MoonshineStreamingFixtureSpec spec;
  spec.dec_n_layers = 2;
  StreamingModel m(spec);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  EncDecKvCache cache;
  ASSERT_TRUE(init_cache(cache, m.model().backend, m.model().hp, 5, 1, GGML_TYPE_F16));
  EXPECT_EQ(cache.n_ctx, 32);
  EXPECT_EQ(cache.T_enc, 5);
  EXPECT_EQ(cache.batch, 1);
  EXPECT_EQ(cache.type(), GGML_TYPE_F16);
  EXPECT_EQ(ggml_nelements(cache.self_k), 16 * 2 * 32);
  EXPECT_EQ(ggml_nelements(cache.cross_v), 16 * 2 * 5);
  EXPECT_STREQ(ggml_get_name(cache.cross_k), "kv_cross_k");

  ASSERT_TRUE(init_cache(cache, m.model().backend, m.model().hp, 6, 3, GGML_TYPE_F32));
  EXPECT_EQ(cache.batch, 3);
  EXPECT_EQ(ggml_nelements(cache.self_v), 16 * 2 * 32 * 3);
  EXPECT_EQ(ggml_nelements(cache.cross_k), 16 * 2 * 6 * 3);
  EXPECT_FALSE(cache.cross_ready);
  kv_cache_free(cache);
  EXPECT_FALSE(cache.allocated());
  EXPECT_EQ(cache.batch, 1);

  LogCapture log;
  EXPECT_FALSE(init_cache(cache, m.model().backend, m.model().hp, 6, 1, GGML_TYPE_Q8_0));
  EXPECT_TRUE(log.contains("moonshine_streaming kv_cache: unsupported kv_type="));
  EXPECT_FALSE(cache.allocated());
}

struct DecoderCase {
  const char* name;
  std::function<void(MoonshineStreamingFixtureSpec&)> edit;
  bool flash;
};

void PrintTo(const DecoderCase& c, std::ostream* os) { *os << c.name; }

class StreamingDecoderParity : public ::testing::TestWithParam<DecoderCase> {};

constexpr int32_t kDecoderFrames = 5;

// The start token and then one more, a token per graph over the cache, against the reference's
// log-softmax logits of both positions.
TEST_P(StreamingDecoderParity, OneTokenStepsMatchTheReference) {
  const DecoderCase& c = GetParam();
  MoonshineStreamingFixtureSpec spec;
  spec.dec_n_layers = 2;
  c.edit(spec);
  StreamingModel m(spec);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const RotaryDecoder& dec = *m.model().decoder;
  const std::vector<float> adapted =
      testkit::seeded_values(31, size_t{spec.dec_d_model} * kDecoderFrames, 1.0f);
  EncDecKvCache cache;
  ASSERT_TRUE(init_cache(cache, m.model().backend, m.model().hp, kDecoderFrames, 1, GGML_TYPE_F32));
  const CrossKvGraph cross = build_cross_kv_graph(m.fresh_ctx(), dec, cache, kDecoderFrames);
  ASSERT_NE(cross.graph, nullptr);
  ASSERT_TRUE(m.allocate(cross.graph));
  write_f32(cross.encoder_out, adapted);
  ASSERT_TRUE(m.compute(cross.graph));

  const std::vector<int32_t> tokens = {fixture::kStartId, 9};
  const std::vector<double> expected = reference_decoder(spec, tokens, {adapted.begin(), adapted.end()});
  for (int32_t p = 0; p < 2; ++p) {
    const DecoderPromptGraph g =
        build_decoder_graph_kv(m.fresh_ctx(), dec, cache, 1, p, kDecoderFrames, false, c.flash);
    ASSERT_NE(g.graph, nullptr);
    ASSERT_TRUE(m.allocate(g.graph));
    ggml_backend_tensor_set(g.token_ids, &tokens[static_cast<size_t>(p)], 0, sizeof(int32_t));
    ggml_backend_tensor_set(g.pos_ids, &p, 0, sizeof(int32_t));
    ASSERT_TRUE(m.compute(g.graph));
    const std::vector<float> logits = read_f32(g.logits);
    ASSERT_EQ(logits.size(), size_t{spec.vocab_size});
    const auto row = expected.begin() + p * static_cast<std::ptrdiff_t>(spec.vocab_size);
    EXPECT_LT(testkit::ref::max_relative_error(logits, {row, row + spec.vocab_size}, 1.0), 1e-4)
        << "position " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, StreamingDecoderParity,
    ::testing::Values(DecoderCase{"flash", [](auto&) {}, true}, DecoderCase{"explicit", [](auto&) {}, false},
                      DecoderCase{"whole_rotation", [](auto& s) { s.partial_rotary_factor = 1.0f; }, true},
                      DecoderCase{"heads_padded", [](auto& s) { s.pad_head_dim_to_multiple_of = 16; }, true},
                      DecoderCase{"three_heads",
                                  [](auto& s) {
                                    s.dec_n_heads = 3;
                                    s.dec_d_model = 24;
                                  },
                                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MoonshineStreamingDecoder, RotatesTheLeadingEvenPartOfEachHead) {
  const struct {
    int32_t head_dim;
    float factor;
    int32_t dims;
  } cases[] = {{64, 0.8f, 50}, {8, 0.8f, 6}, {36, 0.8f, 28}, {64, 1.0f, 64}, {1, 0.8f, 0}};
  for (const auto& c : cases) {
    MoonshineStreamingHParams hp;
    hp.dec_head_dim = c.head_dim;
    hp.partial_rotary_factor = c.factor;
    EXPECT_EQ(decoder_rope_dims(hp), c.dims) << c.head_dim << " x " << c.factor;
  }
}

TEST(MoonshineStreamingDecoder, GraphsStayInsideTheCache) {
  StreamingModel m(MoonshineStreamingFixtureSpec{});
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const RotaryDecoder& dec = *m.model().decoder;
  EncDecKvCache cache;
  ASSERT_TRUE(init_cache(cache, m.model().backend, m.model().hp, 3, 1, GGML_TYPE_F32));
  EXPECT_NE(build_decoder_graph_kv(m.fresh_ctx(), dec, cache, 1, 31, 3, true, true).graph, nullptr);
  LogCapture log;
  EXPECT_EQ(build_decoder_graph_kv(m.fresh_ctx(), dec, cache, 1, 32, 3, true, true).graph, nullptr);
  EXPECT_TRUE(log.contains("moonshine_streaming decoder_kv: positions 32..32"));
  EXPECT_EQ(build_decoder_graph_kv(m.fresh_ctx(), dec, cache, 1, 0, 4, true, true).graph, nullptr);

  ASSERT_TRUE(init_cache(cache, m.model().backend, m.model().hp, 3, 2, GGML_TYPE_F16));
  ggml_context* ctx = m.fresh_ctx();
  ggml_tensor* cross_mask = ggml_new_tensor_4d(ctx, GGML_TYPE_F16, 3, 1, 1, 2);
  EXPECT_EQ(build_step_graph_batched(ctx, dec, cache, 8, 3, 2, false, cross_mask).graph, nullptr);
  EXPECT_TRUE(log.contains("moonshine_streaming step(batched): requires flash path"));
  EXPECT_NE(build_step_graph_batched(ctx, dec, cache, 8, 3, 2, true, cross_mask).graph, nullptr);
}

}  // namespace
}  // namespace zelcor::moonshine_streaming::test
