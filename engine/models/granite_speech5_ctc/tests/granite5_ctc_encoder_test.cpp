// The encoder's logits and output against the double-precision layer reference, from the model's own
// features, across layer plans, self-conditioning and block boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "core/run/run_request.h"
#include "granite5_ctc_fixture.h"
#include "granite_layer_reference.h"
#include "loaded_granite5_ctc.h"
#include "models/granite_speech5_ctc/granite5_ctc_encoder.h"
#include "models/granite_speech5_ctc/granite5_ctc_features.h"
#include "models/granite_speech5_ctc/granite5_ctc_run.h"
#include "testkit/gguf_fixture.h"

namespace zelcor::granite5_ctc::test {
namespace {

namespace ref = granite_conformer::reference;
using fixture::Granite5CtcFixtureSpec;

Granite5CtcSession& session_of(const LoadedGranite& m) {
  return *static_cast<Granite5CtcSession*>(m.loaded->session);
}

ref::Vec values(const Granite5CtcFixtureSpec& spec, const std::string& name) {
  const std::vector<float> v = fixture::fixture_tensor_values(spec, name);
  return ref::Vec(v.begin(), v.end());
}

ref::LayerWeights layer_weights(const Granite5CtcFixtureSpec& spec, int l) {
  const std::string p = "enc.blocks." + std::to_string(l) + ".";
  auto v = [&](const char* suffix) { return values(spec, p + suffix); };
  ref::LayerWeights w;
  w.norm_ff1_w = v("norm_ff1.weight"), w.norm_ff1_b = v("norm_ff1.bias");
  w.ff1_up_w = v("ff1.linear1.weight"), w.ff1_up_b = v("ff1.linear1.bias");
  w.ff1_down_w = v("ff1.linear2.weight"), w.ff1_down_b = v("ff1.linear2.bias");
  w.norm_attn_w = v("norm_attn.weight"), w.norm_attn_b = v("norm_attn.bias");
  w.wq = v("attn.q.weight"), w.wkv = v("attn.kv.weight"), w.rel_pos_emb = v("attn.rel_pos_emb.weight");
  w.wo = v("attn.out.weight"), w.bo = v("attn.out.bias");
  w.norm_conv_w = v("norm_conv.weight"), w.norm_conv_b = v("norm_conv.bias");
  w.pw1_w = v("conv.pointwise1.weight"), w.pw1_b = v("conv.pointwise1.bias");
  w.dw_w = v("conv.depthwise.weight");
  ref::fold_batch_norm(v("conv.bn.weight"), v("conv.bn.bias"), v("conv.bn.running_mean"),
                       v("conv.bn.running_var"), w);
  w.pw2_w = v("conv.pointwise2.weight"), w.pw2_b = v("conv.pointwise2.bias");
  w.norm_ff2_w = v("norm_ff2.weight"), w.norm_ff2_b = v("norm_ff2.bias");
  w.ff2_up_w = v("ff2.linear1.weight"), w.ff2_up_b = v("ff2.linear1.bias");
  w.ff2_down_w = v("ff2.linear2.weight"), w.ff2_down_b = v("ff2.linear2.bias");
  w.norm_out_w = v("norm_out.weight"), w.norm_out_b = v("norm_out.bias");
  return w;
}

struct Encoded {
  ref::Frames out, logits;
};

// The whole encoder over T rows of features.
Encoded reference_encoder(const Granite5CtcFixtureSpec& spec, const std::vector<float>& features, int64_t T) {
  const ref::Dims dims{static_cast<int>(spec.hidden),
                       static_cast<int>(spec.n_heads),
                       static_cast<int>(spec.head_dim),
                       static_cast<int>(spec.intermediate),
                       static_cast<int>(spec.hidden * spec.conv_expansion),
                       static_cast<int>(spec.conv_kernel_size),
                       static_cast<int>(spec.context_size),
                       static_cast<int>(spec.max_pos_emb)};
  const ref::Vec in_w = values(spec, "enc.input_linear.weight"), in_b = values(spec, "enc.input_linear.bias");
  const ref::Vec ctc_w = values(spec, "enc.ctc_proj.weight"), ctc_b = values(spec, "enc.ctc_proj.bias");
  const ref::Vec by_w = values(spec, "enc.ctc_bypass.weight"), by_b = values(spec, "enc.ctc_bypass.bias");
  const std::vector<int32_t> halving = spec.subsample_layers.value_or(std::vector<int32_t>{});
  ref::Frames x;
  for (int64_t f = 0; f < T; ++f)
    x.push_back(ref::affine(
        in_w, in_b,
        ref::Vec(features.begin() + f * spec.input_dim, features.begin() + (f + 1) * spec.input_dim)));
  for (uint32_t l = 0; l < spec.n_layers; ++l) {
    const bool halve = std::find(halving.begin(), halving.end(), static_cast<int32_t>(l)) != halving.end();
    x = ref::layer(x, static_cast<int64_t>(x.size()), halve, layer_weights(spec, static_cast<int>(l)), dims)
            .out;
    if (l + 1 != spec.self_cond_layer) continue;
    for (ref::Vec& frame : x) {
      ref::Vec p = ref::affine(ctc_w, ctc_b, frame);
      const double top = *std::max_element(p.begin(), p.end());
      double sum = 0;
      for (double& e : p) sum += (e = std::exp(e - top));
      for (double& e : p) e /= sum;
      const ref::Vec back = ref::affine(by_w, by_b, p);
      for (size_t i = 0; i < frame.size(); ++i) frame[i] += back[i];
    }
  }
  Encoded e;
  e.out = x;
  for (const ref::Vec& frame : x) e.logits.push_back(ref::affine(ctc_w, ctc_b, frame));
  return e;
}

double worst_error(const std::vector<float>& got, const ref::Frames& want) {
  if (want.empty() || got.size() != want.size() * want[0].size()) return INFINITY;
  double worst = 0;
  for (size_t f = 0; f < want.size(); ++f)
    for (size_t c = 0; c < want[f].size(); ++c)
      worst = std::max(
          worst, std::abs(got[f * want[f].size() + c] - want[f][c]) / std::max(1.0, std::abs(want[f][c])));
  return worst;
}

std::vector<float> read(ggml_tensor* t) {
  std::vector<float> v(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, v.data(), 0, ggml_nbytes(t));
  return v;
}

struct ParityCase {
  const char* name;
  std::function<void(Granite5CtcFixtureSpec&)> change;
  int64_t samples;
  int64_t t_enc;
  double tolerance;
};

void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.name; }

class EncoderParity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(EncoderParity, LogitsAndOutputMatchTheReference) {
  const ParityCase& c = GetParam();
  Granite5CtcFixtureSpec spec;
  if (c.change) c.change(spec);
  LoadedGranite m(spec);
  ASSERT_EQ(m.loaded->load_status, ZELCOR_OK);
  Granite5CtcSession& session = session_of(m);
  const std::vector<float> audio = testkit::seeded_values(9, static_cast<size_t>(c.samples), 0.3f);
  int32_t T = 0;
  ASSERT_EQ(compute_granite5_features(*m.model().frontend, m.model().hp, audio.data(), c.samples, 1,
                                      session.features, T),
            ZELCOR_OK);
  const std::vector<float> features = session.features;
  Granite5CtcGraph g;
  ASSERT_EQ(run_granite5_ctc_encoder(session, m.model(), T, {}, g), ZELCOR_OK);
  EXPECT_EQ(g.t_enc, c.t_enc);
  const Encoded want = reference_encoder(spec, features, T);
  EXPECT_LT(worst_error(read(g.logits), want.logits), c.tolerance);
  EXPECT_LT(worst_error(read(g.out), want.out), c.tolerance);
  release_after_run(session);
}

// 160 samples per mel frame, two mel frames per stacked row: 1280 samples give 4 rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncoderParity,
    ::testing::Values(
        ParityCase{"halving_after_layer_1", nullptr, 16000, 25, 1e-4},
        ParityCase{"exactly_one_block", nullptr, 1280, 2, 1e-4},
        ParityCase{"one_row_past_a_block", nullptr, 1600, 2, 1e-4},
        ParityCase{"no_halving",
                   [](Granite5CtcFixtureSpec& s) { s.subsample_layers = std::vector<int32_t>{}; }, 4800, 15,
                   1e-4},
        ParityCase{"halving_twice_odd_lengths",
                   [](Granite5CtcFixtureSpec& s) {
                     s.n_layers = 3;
                     s.subsample_layers = std::vector<int32_t>{0, 1};
                   },
                   4480, 3, 1e-4},
        ParityCase{"no_self_conditioning", [](Granite5CtcFixtureSpec& s) { s.self_cond_layer = 0; }, 4800, 7,
                   1e-4},
        ParityCase{"self_conditioning_after_the_last_layer",
                   [](Granite5CtcFixtureSpec& s) { s.self_cond_layer = 2; }, 4800, 7, 1e-4},
        ParityCase{"f16_matrices", [](Granite5CtcFixtureSpec& s) { s.matrix_type = GGML_TYPE_F16; }, 4800, 7,
                   1e-2}),
    [](const ::testing::TestParamInfo<ParityCase>& info) { return std::string(info.param.name); });

TEST(Granite5CtcEncoder, ASequenceCollapsingAtAHalvingLayerBuildsNoGraph) {
  Granite5CtcFixtureSpec spec;
  spec.subsample_layers = std::vector<int32_t>{0, 1};
  LoadedGranite m(spec);
  ASSERT_EQ(m.loaded->load_status, ZELCOR_OK);
  LogCapture log;
  const std::vector<float> audio = testkit::seeded_values(3, 320, 0.3f);  // one stacked row
  EXPECT_EQ(zelcor_run(m.loaded->session, audio.data(), 320, nullptr), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(
      log.contains("granite5_ctc encoder: audio too short — the sequence collapses to 0 frames at "
                   "subsampling block 0 (T_enc=1)"));

  spec.subsample_layers = std::vector<int32_t>{};
  LoadedGranite plain(spec);
  EXPECT_EQ(zelcor_run(plain.loaded->session, audio.data(), 320, nullptr), ZELCOR_OK);
}

}  // namespace
}  // namespace zelcor::granite5_ctc::test
