// The decoder's time conditioning against the host reference, the builders' refusals and taps, and
// prompt-lookup drafting.
#include <ggml-backend.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/voxtral_realtime/voxtral_realtime_ada.h"
#include "models/voxtral_realtime/voxtral_realtime_decoder.h"
#include "models/voxtral_realtime/voxtral_realtime_drafts.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"
#include "voxtral_realtime_test_support.h"

namespace zelcor::voxtral_realtime::test {
namespace {

using fixture::make_voxtral_realtime_fixture;
using fixture::VoxtralRealtimeFixture;

std::vector<float> scale_values(const VoxtralRealtimeSession& session) {
  std::vector<float> v(static_cast<size_t>(ggml_nelements(session.ada.scale)));
  ggml_backend_tensor_get(session.ada.scale, v.data(), 0, ggml_nbytes(session.ada.scale));
  return v;
}

TEST(VoxtralRealtimeAda, DelayZeroConditionsOnCosinesOfOneAndSinesOfZero) {
  const std::vector<float> inv_freq = {1.0f, 0.5f, 0.25f};
  EXPECT_EQ(delay_condition(0, inv_freq, 8), (std::vector<float>{1, 1, 1, 0, 0, 0, 0, 0}));
  const std::vector<float> c = delay_condition(2, inv_freq, 6);
  EXPECT_FLOAT_EQ(c[1], static_cast<float>(std::cos(1.0)));
  EXPECT_FLOAT_EQ(c[4], static_cast<float>(std::sin(1.0)));
}

TEST(VoxtralRealtimeAda, TheScaleMatchesTheHostReferenceAndIsKeptPerDelay) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  VoxtralRealtimeSession& session = m.session();
  for (int32_t delay : {0, 6, 30}) {
    SCOPED_TRACE(delay);
    ASSERT_EQ(compute_ada_scale(session, m.model(), delay), ZELCOR_OK);
    EXPECT_EQ(session.ada.delay, delay);
    ASSERT_EQ(session.ada.scale->ne[0], 32);
    ASSERT_EQ(session.ada.scale->ne[1], 2);
    std::vector<double> want;
    for (const auto& row : reference_ada_scale(fx, delay)) want.insert(want.end(), row.begin(), row.end());
    EXPECT_LT(testkit::ref::max_relative_error(scale_values(session), want), 1e-5);
  }
  const ggml_tensor* kept = session.ada.scale;
  ASSERT_EQ(compute_ada_scale(session, m.model(), 30), ZELCOR_OK);
  EXPECT_EQ(session.ada.scale, kept) << "the same delay does no device work";
  EXPECT_EQ(session.scratch_ctx, nullptr);
}

TEST(VoxtralRealtimeDecoderGraphs, BuildersRefuseBadGeometryAndNameTheirTaps) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const VoxtralRealtimeWeights& w = m.model().weights;
  const VoxtralRealtimeHparams& hp = m.model().hp;
  const KvCache& kv = m.session().kv;
  ggml_init_params params{64u << 20, nullptr, true};
  ggml_context* ctx = ggml_init(params);
  {
    testkit::LogCapture log;
    EXPECT_EQ(build_prefill_graph(ctx, w, hp, kv, nullptr, 2049, true, false).graph, nullptr);
    EXPECT_TRUE(log.contains("voxtral_realtime prefill: invalid arg (T=2049)"));
    EXPECT_EQ(build_step_graph(ctx, w, hp, kv, nullptr, 4096, true).graph, nullptr);
    EXPECT_TRUE(log.contains("voxtral_realtime step: invalid arg (max_n_kv=4096)"));
    EXPECT_EQ(build_verify_graph(ctx, w, hp, kv, nullptr, 0, 100, true).graph, nullptr);
    EXPECT_TRUE(log.contains("voxtral_realtime verify: invalid arg (T_verify=0 max_n_kv=100)"));
  }
  KvCache batched;
  ASSERT_TRUE(causal_lm::kv_init_batched(batched, m.model().backend, 128, 8, 2, 2, 2, 1));
  {
    testkit::LogCapture log;
    EXPECT_EQ(build_prefill_graph_batched(ctx, w, hp, batched, nullptr, 63, 2, false).graph, nullptr);
    EXPECT_TRUE(log.contains("voxtral_realtime prefill(batched): invalid arg (T_prompt=63, n_batch=2)"));
    EXPECT_EQ(build_step_graph_batched(ctx, w, hp, batched, nullptr, 100, 2, false).graph, nullptr);
    EXPECT_TRUE(log.contains("voxtral_realtime step(batched): invalid arg (max_n_kv=100, n_batch=2)"));
    EXPECT_EQ(build_step_graph_batched(ctx, w, hp, batched, nullptr, 100, 3, true).graph, nullptr);
  }
  EXPECT_NE(build_prefill_graph_batched(ctx, w, hp, batched, nullptr, 63, 2, true).graph, nullptr);
  EXPECT_NE(build_step_graph_batched(ctx, w, hp, batched, nullptr, 100, 2, true).graph, nullptr);
  batched.release();

  const PrefillGraph g = build_prefill_graph(ctx, w, hp, kv, nullptr, 63, true, false);
  ASSERT_NE(g.graph, nullptr);
  ASSERT_EQ(g.n_blocks, 2);
  EXPECT_STREQ(ggml_get_name(g.block_outs[0]), "dec.block.0.out");
  EXPECT_STREQ(ggml_get_name(g.block_outs[1]), "dec.block.1.out");
  EXPECT_STREQ(ggml_get_name(g.logits), "dec.logits_raw");
  EXPECT_EQ(ggml_nelements(g.logits), fx.tokens.size());
  const PrefillGraph dumped = build_prefill_graph(ctx, w, hp, kv, nullptr, 63, true, true);
  ASSERT_NE(dumped.graph, nullptr);
  EXPECT_STREQ(ggml_get_name(dumped.logits), "dec.logits_all");
  EXPECT_EQ(dumped.logits->ne[1], 63) << "one logits row per position";
  ggml_free(ctx);
}

TEST(VoxtralRealtimeDrafts, DraftTheTokensAfterThePreviousOccurrence) {
  constexpr int32_t pad = 7, a = 100, b = 101, c = 102;
  struct Case {
    const char* name;
    std::vector<int32_t> history;
    int32_t k;
    std::vector<int32_t> want;
  };
  const std::vector<Case> cases = {
      {"no earlier occurrence", {1, pad, pad, a}, 3, {32, 32, 32}},
      {"the first token is the pad", {1, pad, pad, pad}, 3, {pad, 32, 32}},
      {"an earlier cycle", {1, a, b, c, a}, 4, {b, c, a, 32}},
      {"the latest earlier occurrence wins", {1, a, b, a, c, a}, 2, {c, a}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    PromptLookup lookup(cs.history, 16);
    EXPECT_EQ(lookup.drafts(static_cast<int32_t>(cs.history.size()) - 1, cs.k), cs.want);
  }
  // After a commit the current token still finds its previous occurrence, not itself.
  PromptLookup lookup({1, a, b, c}, 16);
  EXPECT_EQ(lookup.drafts(3, 2), (std::vector<int32_t>{32, 32}));
  lookup.append(a);
  EXPECT_EQ(lookup.drafts(4, 2), (std::vector<int32_t>{b, c}));
}

}  // namespace
}  // namespace zelcor::voxtral_realtime::test
