// The decoder reference against a layer composed of the operation references, for every variant
// knob, and the successor decoder's script through the reference's greedy decode.
#include "testkit/reference_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "testkit/decoder_fixture.h"
#include "testkit/gguf_fixture.h"
#include "testkit/reference_decoder_ops.h"
#include "testkit/successor_decoder.h"

namespace zelcor::testkit {
namespace {

using ref::Vec;

Vec flatten(const std::vector<Vec>& rows) {
  Vec out;
  for (const Vec& r : rows) out.insert(out.end(), r.begin(), r.end());
  return out;
}

Vec scaled_rows(Vec x, const Vec& w) {
  for (size_t i = 0; i < x.size(); ++i) x[i] *= w[i % w.size()];
  return x;
}

// One layer from rms_norm, matmul, rope, gqa_attention and swiglu.
Vec composed_layer(const ref::DecoderLayerRef& l, const ref::DecoderDims& dims, const Vec& x, int64_t t,
                   const ref::DecoderVariant& v) {
  const CausalLmHparams& hp = dims.hp;
  const int64_t d = dims.d_model, hd = hp.head_dim, q_width = hp.n_head * hd, kv_width = hp.n_head_kv * hd;
  std::vector<int32_t> positions(static_cast<size_t>(t));
  std::iota(positions.begin(), positions.end(), 0);
  const Vec h = scaled_rows(ref::rms_norm(x, d, hp.rms_eps), l.attn_norm);
  Vec q = ref::matmul(l.wq, q_width, h, t, d);
  Vec k = ref::matmul(l.wk, kv_width, h, t, d);
  const Vec val = ref::matmul(l.wv, kv_width, h, t, d);
  if (!l.q_norm.empty()) {
    q = scaled_rows(ref::rms_norm(q, hd, hp.rms_eps), l.q_norm);
    k = scaled_rows(ref::rms_norm(k, hd, hp.rms_eps), l.k_norm);
  }
  // Rope one head at a time: the rows of a head are strided by the head count.
  auto rope_heads = [&](Vec& m, int64_t heads) {
    for (int64_t head = 0; head < heads; ++head) {
      Vec rows(static_cast<size_t>(t * hd));
      for (int64_t r = 0; r < t; ++r)
        for (int64_t i = 0; i < hd; ++i)
          rows[static_cast<size_t>(r * hd + i)] = m[static_cast<size_t>((r * heads + head) * hd + i)];
      rows = ref::rope(rows, hd, positions, hd, hp.rope_freq_base, true);
      for (int64_t r = 0; r < t; ++r)
        for (int64_t i = 0; i < hd; ++i)
          m[static_cast<size_t>((r * heads + head) * hd + i)] = rows[static_cast<size_t>(r * hd + i)];
    }
  };
  rope_heads(q, hp.n_head);
  rope_heads(k, hp.n_head_kv);
  Vec mask;
  if (v.causal) {
    mask.assign(static_cast<size_t>(t * t), 0.0);
    for (int64_t r = 0; r < t; ++r)
      for (int64_t c = r + 1; c < t; ++c) mask[static_cast<size_t>(r * t + c)] = -INFINITY;
  }
  const double scale = v.attention_scale > 0 ? v.attention_scale : 1.0 / std::sqrt(static_cast<double>(hd));
  const Vec att = ref::gqa_attention(q, k, val, t, t, hp.n_head, hp.n_head_kv, hd, mask, scale);
  const Vec o = ref::matmul(l.wo, d, att, t, q_width);
  Vec y = x;
  for (size_t i = 0; i < y.size(); ++i) y[i] += v.residual_multiplier * o[i];
  const Vec f = scaled_rows(ref::rms_norm(y, d, hp.rms_eps), l.ffn_norm);
  const Vec act = ref::swiglu(ref::matmul(l.w_gate_up, 2 * dims.d_ff, f, t, d), dims.d_ff);
  const Vec down = ref::matmul(l.w_down, d, act, t, dims.d_ff);
  for (size_t i = 0; i < y.size(); ++i) y[i] += v.residual_multiplier * down[i];
  return y;
}

double max_abs_difference(const Vec& a, const Vec& b) {
  double worst = a.size() == b.size() ? 0.0 : INFINITY;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

TEST(ReferenceDecoderTest, EveryVariantMatchesTheComposedOperations) {
  ref::DecoderDims dims;
  dims.n_layer = 1;
  const int64_t t = 4;
  struct Case {
    const char* name;
    bool qk_norm;
    ref::DecoderVariant variant;
  };
  const Case cases[] = {
      {"plain", false, {}},
      {"q and k norms", true, {}},
      {"bidirectional", false, {false, 0.0, 1.0, 1.0, 0.0}},
      {"attention scale and residual multiplier", true, {true, 0.07, 0.22, 1.0, 0.0}},
      {"embedding multiplier", false, {true, 0.0, 1.0, 3.5, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ref::LmRef lm = seeded_lm(dims, 5, 3, c.qk_norm, false);
    const std::vector<Vec> rows = ref::embed_tokens(lm, dims, {4, 0, 2, 2});
    std::vector<Vec> scaled = rows;
    for (Vec& r : scaled)
      for (double& e : r) e *= c.variant.embedding_multiplier;
    const Vec expected = composed_layer(lm.layers[0], dims, flatten(scaled), t, c.variant);
    const std::vector<Vec> actual = ref::reference_decode(lm.layers, dims, rows, {0, 1, 2, 3}, c.variant);
    EXPECT_LT(max_abs_difference(flatten(actual), expected), 1e-12);
  }
}

TEST(ReferenceDecoderTest, LogitsUseTheTiedOrOwnHeadAndTheirScaling) {
  ref::DecoderDims dims;
  for (bool untied : {false, true}) {
    SCOPED_TRACE(untied ? "untied" : "tied");
    const ref::LmRef lm = seeded_lm(dims, 7, 4, false, untied);
    const std::vector<Vec> rows = ref::embed_tokens(lm, dims, {1, 6});
    Vec last = ref::reference_decode(lm.layers, dims, rows, {0, 1}).back();
    last = scaled_rows(ref::rms_norm(last, dims.d_model, dims.hp.rms_eps), lm.output_norm);
    const Vec& head = untied ? lm.output : lm.token_embd;
    Vec expected = ref::matmul(head, 7, last, 1, dims.d_model);
    EXPECT_LT(max_abs_difference(ref::lm_logits(lm, dims, rows).back(), expected), 1e-12);
    ref::DecoderVariant scaled;
    scaled.logits_scaling = 4.0;
    for (double& e : expected) e /= 4.0;
    EXPECT_LT(max_abs_difference(ref::lm_logits(lm, dims, rows, scaled).back(), expected), 1e-12);
  }
}

TEST(SuccessorDecoderTest, GreedyDecodeFollowsTheScript) {
  ref::DecoderDims dims;
  dims.d_model = 32;
  dims.d_ff = 16;
  const int64_t vocab = 40;
  // Token 5 ends the prompt and 3 is the end token; 22 starts a cycle, which the decode keeps to.
  const std::vector<int32_t> script = {5, 9, 12, 30, 0, 3};
  const std::vector<int32_t> cycle = {22, 14, 35, 14};
  struct Case {
    const char* name;
    bool qk_norm, untied;
    ref::DecoderVariant variant;
  };
  const Case cases[] = {{"tied", false, false, {}},
                        {"untied with q and k norms", true, true, {}},
                        {"multipliers", false, false, {true, 0.05, 0.25, 6.0, 2.5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ref::LmRef lm = successor_lm(dims, vocab, script, c.qk_norm, c.untied, 1, c.variant);
    EXPECT_EQ(lm.output.empty(), !c.untied);
    // The prompt's earlier rows do not matter, only its last token.
    const std::vector<int32_t> out =
        ref::greedy_decode(lm, dims, ref::embed_tokens(lm, dims, {1, 17, 5}), 3, 20, c.variant);
    EXPECT_EQ(out, std::vector<int32_t>(script.begin() + 1, script.end()));
    const ref::LmRef cycling = successor_lm(dims, vocab, cycle, c.qk_norm, c.untied, 2, c.variant);
    EXPECT_EQ(ref::greedy_decode(cycling, dims, ref::embed_tokens(cycling, dims, {22}), 3, 5, c.variant),
              (std::vector<int32_t>{14, 35, 14, 35, 14}));
    // A token outside the script is followed by itself.
    EXPECT_EQ(ref::greedy_decode(lm, dims, ref::embed_tokens(lm, dims, {21}), 3, 3, c.variant),
              (std::vector<int32_t>{21, 21, 21}));
  }
}

TEST(SuccessorDecoderTest, ScriptsThatCannotBeHeldAreRefused) {
  ref::DecoderDims dims;
  dims.d_model = 32;
  dims.d_ff = 4;
  EXPECT_THROW(successor_lm(dims, 10, {1, 2, 1, 3}, false, false, 1), FixtureError) << "1 has two successors";
  EXPECT_THROW(successor_lm(dims, 10, {1, 2, 3, 4, 5, 6}, false, false, 1), FixtureError)
      << "5 units in a d_ff of 4";
  EXPECT_THROW(successor_lm(dims, 10, {1, 12}, false, false, 1), FixtureError) << "outside the vocabulary";
  dims.d_model = 4;
  EXPECT_THROW(successor_lm(dims, 200, {1, 2}, false, false, 1), FixtureError) << "200 codes in 3 dimensions";
}

}  // namespace
}  // namespace zelcor::testkit
