// The decoder over the shared key/value cache against the double-precision reference: the
// one-token graphs' logits, the bounds of the graphs, and the greedy tokens of the rebuilt-step,
// fixed-step and batched forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "core/encdec/enc_dec_batch.h"
#include "core/encdec/enc_dec_decode.h"
#include "core/encdec/enc_dec_graphs.h"
#include "core/encdec/enc_dec_session.h"
#include "models/moonshine/moonshine_model.h"
#include "moonshine_fixture.h"
#include "reference_moonshine.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"
#include "zelcor.h"

namespace zelcor::moonshine::test {
namespace {

using fixture::MoonshineFixtureSpec;
using testkit::LoadedModel;
using testkit::LogCapture;

constexpr int32_t kContext = 16;

std::vector<float> read_f32(const ggml_tensor* t) {
  std::vector<float> out(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, out.data(), 0, out.size() * sizeof(float));
  return out;
}

std::vector<double> to_double(const std::vector<float>& v) { return {v.begin(), v.end()}; }

// A loaded seeded model, its session, and seeded encoder output of `frames` frames.
class Decoding {
 public:
  explicit Decoding(const MoonshineFixtureSpec& spec)
      : spec_(spec), m_(fixture::make_moonshine_fixture(spec)) {
    EXPECT_EQ(m_.load_status, ZELCOR_OK);
  }

  const MoonshineModel& model() const { return *static_cast<const MoonshineModel*>(m_.model); }
  MoonshineSession& session() { return *static_cast<MoonshineSession*>(m_.session); }
  const RotaryDecoder& dec() const { return *model().decoder; }
  const MoonshineFixtureSpec& spec() const { return spec_; }
  std::vector<float> encoded(int32_t frames, uint64_t seed) const {
    return testkit::seeded_values(seed, static_cast<size_t>(spec_.d_model) * static_cast<size_t>(frames),
                                  1.0f);
  }

  ggml_context* fresh_ctx() {
    EXPECT_TRUE(new_compute_ctx(session(), 8u << 20));
    return session().scratch_ctx;
  }
  void allocate(ggml_cgraph* graph) {
    ggml_backend_sched_reset(session().scratch_sched);
    ASSERT_TRUE(ggml_backend_sched_alloc_graph(session().scratch_sched, graph));
  }
  void compute(ggml_cgraph* graph) {
    ASSERT_EQ(ggml_backend_sched_graph_compute(session().scratch_sched, graph), GGML_STATUS_SUCCESS);
  }

  // A cache of kContext positions whose cross part holds `enc`.
  void fill_cache(const std::vector<float>& enc, int32_t frames, ggml_type type) {
    ASSERT_TRUE(kv_cache_init(cache_, model().backend, kContext, frames, dec().width(), dec().layers(), type,
                              "moonshine"));
    ASSERT_EQ(ensure_scheduler(session(), model(), "test"), ZELCOR_OK);
    const CrossKvGraph cross = build_cross_kv_graph(fresh_ctx(), dec(), cache_, frames);
    ASSERT_NE(cross.graph, nullptr);
    allocate(cross.graph);
    ggml_backend_tensor_set(cross.encoder_out, enc.data(), 0, enc.size() * sizeof(float));
    compute(cross.graph);
  }

  // One token at `position` over the cache: "dec.logits" (log-softmaxed).
  std::vector<float> one_token(int32_t token, int32_t position, int32_t frames, bool flash) {
    const DecoderPromptGraph g =
        build_decoder_graph_kv(fresh_ctx(), dec(), cache_, 1, position, frames, false, flash);
    EXPECT_NE(g.graph, nullptr);
    if (g.graph == nullptr) return {};
    allocate(g.graph);
    ggml_backend_tensor_set(g.token_ids, &token, 0, sizeof(int32_t));
    ggml_backend_tensor_set(g.pos_ids, &position, 0, sizeof(int32_t));
    compute(g.graph);
    return read_f32(g.logits);
  }

  EncDecKvCache& cache() { return cache_; }

  EncDecDecodeSetup setup(bool fixed, bool flash) {
    EncDecDecodeSetup s;
    s.session = &session();
    s.model = &model();
    s.decoder = &dec();
    s.cache = &session().cache;
    s.caller = "moonshine run";
    s.model_positions = model().hp.max_position_embeddings;
    s.eos = model().hp.eos_token_id;
    s.kv_type = GGML_TYPE_F32;
    s.flash = flash;
    s.fixed_step_path = fixed;
    s.max_new = model().hp.max_position_embeddings;
    s.first_from_logits = true;
    return s;
  }

 private:
  MoonshineFixtureSpec spec_;
  LoadedModel m_;
  EncDecKvCache cache_;
};

struct GraphCase {
  const char* name;
  uint32_t d_model;
  uint32_t heads;
  uint32_t pad_to;
  ggml_type kv_type;
  bool flash;
  double tolerance;
};

void PrintTo(const GraphCase& c, std::ostream* os) { *os << c.name; }

MoonshineFixtureSpec spec_of(const GraphCase& c) {
  MoonshineFixtureSpec spec;
  spec.d_model = c.d_model;
  spec.enc_n_heads = c.heads;
  spec.dec_n_heads = c.heads;
  spec.pad_head_dim_to_multiple_of = c.pad_to;
  return spec;
}

class DecoderGraphs : public ::testing::TestWithParam<GraphCase> {};

TEST_P(DecoderGraphs, TokensOverTheCacheMatchTheReference) {
  const GraphCase& c = GetParam();
  Decoding fx(spec_of(c));
  constexpr int32_t kFrames = 6;
  const std::vector<float> enc = fx.encoded(kFrames, 21);
  fx.fill_cache(enc, kFrames, c.kv_type);
  const std::vector<int32_t> tokens = {fixture::kStartId, 5, 9, 5};
  const int64_t vocab = fx.spec().vocab_size;
  const std::vector<double> expected =
      testkit::ref::log_softmax(reference_decoder(fx.spec(), tokens, to_double(enc), kFrames), vocab);
  for (size_t p = 0; p < tokens.size(); ++p) {
    const std::vector<float> got = fx.one_token(tokens[p], static_cast<int32_t>(p), kFrames, c.flash);
    const std::vector<double> want(expected.begin() + static_cast<int64_t>(p) * vocab,
                                   expected.begin() + static_cast<int64_t>(p + 1) * vocab);
    EXPECT_LT(testkit::ref::max_relative_error(got, want, 1.0), c.tolerance) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, DecoderGraphs,
    ::testing::Values(GraphCase{"f32_flash", 32, 2, 0, GGML_TYPE_F32, true, 1e-4},
                      GraphCase{"f32_explicit", 32, 2, 0, GGML_TYPE_F32, false, 1e-4},
                      GraphCase{"f16_cache", 32, 2, 0, GGML_TYPE_F16, true, 2e-2},
                      GraphCase{"head_36_padded_to_64", 36, 1, 64, GGML_TYPE_F32, true, 1e-4},
                      GraphCase{"head_36_padded_f16_explicit", 36, 1, 64, GGML_TYPE_F16, false, 2e-2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecoderGraphBounds, PositionsOutsideTheCacheAreRefused) {
  Decoding fx({});
  constexpr int32_t kFrames = 3;
  fx.fill_cache(fx.encoded(kFrames, 4), kFrames, GGML_TYPE_F32);
  LogCapture log;
  EXPECT_NE(build_decoder_graph_kv(fx.fresh_ctx(), fx.dec(), fx.cache(), 1, kContext - 1, kFrames, true, true)
                .graph,
            nullptr);
  EXPECT_EQ(
      build_decoder_graph_kv(fx.fresh_ctx(), fx.dec(), fx.cache(), 1, kContext, kFrames, true, true).graph,
      nullptr);
  EXPECT_TRUE(log.contains(
      "moonshine decoder_kv: positions 16..16 or T_enc=3 do not fit kv_cache (n_ctx=16, T_enc=3)"));
  EXPECT_NE(build_step_graph(fx.fresh_ctx(), fx.dec(), fx.cache(), kContext, kFrames, true).graph, nullptr);
  EXPECT_EQ(build_step_graph(fx.fresh_ctx(), fx.dec(), fx.cache(), kContext + 1, kFrames, true).graph,
            nullptr);
  EXPECT_TRUE(log.contains("moonshine step: max_n_kv=17 exceeds kv_cache.n_ctx=16"));

  EncDecKvCache batched;
  ASSERT_TRUE(kv_cache_init_batched(batched, fx.model().backend, kContext, kFrames, fx.dec().width(),
                                    fx.dec().layers(), 2, GGML_TYPE_F32, "moonshine"));
  ggml_context* ctx = fx.fresh_ctx();
  ggml_tensor* mask = ggml_new_tensor_4d(ctx, GGML_TYPE_F16, kFrames, 1, 1, 2);
  EXPECT_EQ(build_step_graph_batched(ctx, fx.dec(), batched, kContext, kFrames, 2, false, mask).graph,
            nullptr);
  EXPECT_TRUE(log.contains("moonshine step(batched): requires flash path"));
  EXPECT_NE(build_step_graph_batched(ctx, fx.dec(), batched, kContext, kFrames, 2, true, mask).graph,
            nullptr);
}

// The rebuilt-step and fixed-step single decodes and the batched decode give the reference's greedy
// tokens up to the position cap.
class DecoderForms : public ::testing::TestWithParam<bool> {};

TEST_P(DecoderForms, AgreeWithTheReferenceGreedyTokens) {
  MoonshineFixtureSpec spec;
  spec.max_position_embeddings = 8;
  spec.pad_head_dim_to_multiple_of = GetParam() ? 32 : 0;
  spec.seed = 3;
  Decoding fx(spec);
  const std::vector<float> a = fx.encoded(5, 31), b = fx.encoded(7, 32);
  const std::vector<int32_t> want_a = reference_greedy(spec, to_double(a), 5, 8);
  const std::vector<int32_t> want_b = reference_greedy(spec, to_double(b), 7, 8);
  ASSERT_FALSE(want_a.empty());
  const std::vector<int32_t> prompt = {fixture::kStartId};

  for (bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "fixed step" : "rebuilt step");
    EncDecDecodeOutcome out;
    ASSERT_EQ(enc_dec_decode_single(fx.setup(fixed, true), a, 5, prompt, out), ZELCOR_OK);
    EXPECT_EQ(out.tokens, want_a);
  }

  std::vector<EncDecEncoded> utterances(3);
  utterances[0] = {true, a, 5};
  utterances[1] = {false, {}, 0};
  utterances[2] = {true, b, 7};
  EncDecBatchOutcome out;
  ASSERT_EQ(enc_dec_decode_batch(fx.setup(false, true), utterances, prompt, out), ZELCOR_OK);
  ASSERT_EQ(out.tokens.size(), 3u);
  EXPECT_EQ(out.tokens[0], want_a);
  EXPECT_TRUE(out.tokens[1].empty());
  EXPECT_EQ(out.tokens[2], want_b);
}

// A session's cache with room for more cross frames is kept by later decodes over fewer or more
// frames up to that room, each giving the reference's tokens; a decode beyond it allocates anew.
TEST(DecoderCacheReuse, KeepsTheCacheWhileTheFramesFitItsRoom) {
  MoonshineFixtureSpec spec;
  spec.max_position_embeddings = 8;
  spec.seed = 5;
  Decoding fx(spec);
  const std::vector<int32_t> prompt = {fixture::kStartId};
  const int32_t frames[] = {5, 7, 3, 7};
  ggml_backend_buffer_t kept = nullptr;
  for (size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE("decode " + std::to_string(i) + " over " + std::to_string(frames[i]) + " frames");
    const std::vector<float> enc = fx.encoded(frames[i], static_cast<uint64_t>(40 + i));
    EncDecDecodeSetup setup = fx.setup(false, true);
    setup.cross_reserve = 2 * frames[i];
    EncDecDecodeOutcome out;
    ASSERT_EQ(enc_dec_decode_single(setup, enc, frames[i], prompt, out), ZELCOR_OK);
    EXPECT_EQ(out.tokens, reference_greedy(spec, to_double(enc), frames[i], 8));
    const EncDecKvCache& cache = fx.session().cache;
    EXPECT_EQ(cache.T_enc, frames[i]);
    EXPECT_EQ(cache.cross_capacity, 10);
    if (i == 0) kept = cache.buffer;
    EXPECT_EQ(cache.buffer, kept);
  }
  EncDecDecodeOutcome out;
  const std::vector<float> enc = fx.encoded(11, 50);
  ASSERT_EQ(enc_dec_decode_single(fx.setup(false, true), enc, 11, prompt, out), ZELCOR_OK);
  EXPECT_EQ(out.tokens, reference_greedy(spec, to_double(enc), 11, 8));
  EXPECT_EQ(fx.session().cache.cross_capacity, 11);
}

INSTANTIATE_TEST_SUITE_P(Padding, DecoderForms, ::testing::Bool(), [](const auto& info) {
  return info.param ? std::string("padded") : std::string("plain");
});

}  // namespace
}  // namespace zelcor::moonshine::test
