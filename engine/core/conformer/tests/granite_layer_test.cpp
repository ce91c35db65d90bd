#include "core/conformer/granite_layer.h"

#include <ggml-backend.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/blocks/tests/cpu_graph.h"
#include "core/conformer/granite_geometry.h"
#include "granite_layer_reference.h"
#include "testkit/cpu_backend.h"

namespace {

using zelcor::blocks_test::CpuGraph;
using namespace zelcor::granite_conformer;
using reference::Frames;
using reference::Vec;

constexpr int kD = 8, kHeads = 2, kHd = 3, kFf = 12, kConv = 6, kKernel = 5, kBlock = 3, kMaxPos = 4;
const reference::Dims kDims{kD, kHeads, kHd, kFf, kConv, kKernel, kBlock, kMaxPos};

// One layer with random weights: their graph tensors and the reference's copy.
class GraniteLayerFixture {
 public:
  GraniteLayerFixture() {
    reference::LayerWeights& r = ref_;
    GraniteLayerWeights& w = w_;
    w.norm_ff1_w = make({kD}, r.norm_ff1_w, 1.0), w.norm_ff1_b = make({kD}, r.norm_ff1_b);
    w.ff1_up_w = make({kD, kFf}, r.ff1_up_w), w.ff1_up_b = make({kFf}, r.ff1_up_b);
    w.ff1_down_w = make({kFf, kD}, r.ff1_down_w), w.ff1_down_b = make({kD}, r.ff1_down_b);
    w.attn.norm_w = make({kD}, r.norm_attn_w, 1.0), w.attn.norm_b = make({kD}, r.norm_attn_b);
    w.attn.wq = make({kD, kHeads * kHd}, r.wq), w.attn.wkv = make({kD, 2 * kHeads * kHd}, r.wkv);
    w.attn.rel_pos_emb = make({kHd, 2 * kMaxPos + 1}, r.rel_pos_emb);
    w.attn.wo = make({kHeads * kHd, kD}, r.wo), w.attn.bo = make({kD}, r.bo);
    w.norm_conv_w = make({kD}, r.norm_conv_w, 1.0), w.norm_conv_b = make({kD}, r.norm_conv_b);
    w.pw1_w = make({kD, 2 * kConv}, r.pw1_w), w.pw1_b = make({2 * kConv}, r.pw1_b);
    w.dw_w = make({kKernel, 1, kConv}, r.dw_w);
    w.bn_scale = make({kConv}, r.bn_scale, 1.0), w.bn_shift = make({kConv}, r.bn_shift);
    w.pw2_w = make({kConv, kD}, r.pw2_w), w.pw2_b = make({kD}, r.pw2_b);
    w.norm_ff2_w = make({kD}, r.norm_ff2_w, 1.0), w.norm_ff2_b = make({kD}, r.norm_ff2_b);
    w.ff2_up_w = make({kD, kFf}, r.ff2_up_w), w.ff2_up_b = make({kFf}, r.ff2_up_b);
    w.ff2_down_w = make({kFf, kD}, r.ff2_down_w), w.ff2_down_b = make({kD}, r.ff2_down_b);
    w.norm_out_w = make({kD}, r.norm_out_w, 1.0), w.norm_out_b = make({kD}, r.norm_out_b);
  }

  ~GraniteLayerFixture() {
    if (rows_buffer_ != nullptr) ggml_backend_buffer_free(rows_buffer_);
    if (rows_ctx_ != nullptr) ggml_free(rows_ctx_);
  }
  GraniteLayerFixture(const GraniteLayerFixture&) = delete;
  GraniteLayerFixture& operator=(const GraniteLayerFixture&) = delete;

  std::vector<float> input(int64_t t, int64_t b) {
    std::vector<float> x(static_cast<size_t>(kD * t * b));
    for (float& e : x) e = static_cast<float>(2.0 * dist_(rng_));
    return x;
  }

  // The layer's graph output for x [d, t, B] and the utterance lengths (empty for one utterance).
  GraniteLayerOutput build(const std::vector<float>& x, int64_t t, const std::vector<int64_t>& lengths,
                           bool halve) {
    const int64_t b = std::max<int64_t>(1, static_cast<int64_t>(lengths.size()));
    const BlockPlan plan = plan_block_geometry(1, kBlock, {}, t, lengths);
    const BlockGeometry& g = plan.geometries[0];
    GraniteBlockInputs in;
    in.t = t;
    in.n_blocks = g.n_blocks;
    in.pad_mask =
        graph_.tensor(GGML_TYPE_F32, {kBlock, kBlock, 1, g.n_blocks * b}, block_pad_mask(kBlock, t, lengths));
    if (g.needs_zero_pad(kBlock)) {
      const int64_t pad = g.n_blocks * kBlock - t;
      in.zero_pad = graph_.tensor(GGML_TYPE_F32, {kD, pad, b}, std::vector<float>(kD * pad * b, 0.0f));
    }
    if (g.needs_frame_mask()) in.frame_mask = graph_.tensor(GGML_TYPE_F32, {1, t, b}, frame_mask(t, lengths));
    in.pos_rows = pos_rows();
    ggml_tensor* xt = graph_.tensor(GGML_TYPE_F32, {kD, t, b}, x);
    return build_granite_layer(graph_.ctx(), xt, w_, {kHeads, kHd, kBlock, kKernel}, in, halve);
  }

  std::vector<std::vector<float>> compute(const std::vector<ggml_tensor*>& outs) {
    return graph_.compute(outs);
  }

  // The reference over utterance b of x [d, t, B], whose first `len` frames are its own.
  reference::LayerResult reference(const std::vector<float>& x, int64_t t, int64_t b, int64_t len,
                                   bool halve) const {
    Frames frames(static_cast<size_t>(t));
    for (int64_t f = 0; f < t; ++f)
      frames[f].assign(x.begin() + (b * t + f) * kD, x.begin() + (b * t + f + 1) * kD);
    return reference::layer(frames, len, halve, ref_, kDims);
  }

 private:
  ggml_tensor* make(std::vector<int64_t> ne, Vec& ref, double offset = 0.0) {
    int64_t n = 1;
    for (int64_t e : ne) n *= e;
    std::vector<float> v(static_cast<size_t>(n));
    for (float& e : v) e = static_cast<float>(dist_(rng_) + offset);
    ref.assign(v.begin(), v.end());
    return graph_.tensor(GGML_TYPE_F32, ne, v);
  }

  ggml_tensor* pos_rows() {
    const std::vector<int32_t> rows = block_pos_rows(kBlock, kMaxPos);
    rows_ctx_ = ggml_init({ggml_tensor_overhead(), nullptr, true});
    ggml_tensor* t = ggml_new_tensor_1d(rows_ctx_, GGML_TYPE_I32, static_cast<int64_t>(rows.size()));
    rows_buffer_ = ggml_backend_alloc_ctx_tensors_from_buft(rows_ctx_, zelcor::testkit::cpu_buffer_type());
    ggml_backend_tensor_set(t, rows.data(), 0, ggml_nbytes(t));
    return t;
  }

  std::mt19937 rng_{11};
  std::uniform_real_distribution<double> dist_{-0.5, 0.5};
  CpuGraph graph_;
  GraniteLayerWeights w_;
  reference::LayerWeights ref_;
  ggml_context* rows_ctx_ = nullptr;
  ggml_backend_buffer_t rows_buffer_ = nullptr;
};

// Largest |a - b| / max(1, |b|) over the first `frames` frames of utterance b of a [d, T', B] output.
double worst_error(const std::vector<float>& got, int64_t t_out, int64_t b, const Frames& want,
                   int64_t frames) {
  double worst = 0;
  for (int64_t f = 0; f < frames; ++f)
    for (int c = 0; c < kD; ++c) {
      const double g = got[static_cast<size_t>((b * t_out + f) * kD + c)];
      worst = std::max(worst, std::abs(g - want[f][c]) / std::max(1.0, std::abs(want[f][c])));
    }
  return worst;
}

struct LayerCase {
  const char* name;
  int64_t t;
  std::vector<int64_t> lengths;
  bool halve;
};

TEST(GraniteLayer, MatchesTheDoubleReference) {
  const std::vector<LayerCase> cases = {
      {"whole blocks", 6, {}, false},
      {"one frame past a block", 4, {}, false},
      {"halving an odd length", 7, {}, true},
      {"halving an even length", 8, {}, true},
      {"batch with a shorter utterance, halving", 8, {8, 5}, true},
      {"batch with a block of no valid frame", 4, {4, 1}, false},
  };
  for (const LayerCase& c : cases) {
    SCOPED_TRACE(c.name);
    GraniteLayerFixture fx;
    const int64_t b = std::max<int64_t>(1, static_cast<int64_t>(c.lengths.size()));
    const std::vector<float> x = fx.input(c.t, b);
    const GraniteLayerOutput o = fx.build(x, c.t, c.lengths, c.halve);
    ASSERT_NE(o.out, nullptr);
    const int64_t t_out = c.halve ? c.t / 2 : c.t;
    ASSERT_EQ(o.out->ne[1], t_out);
    const auto got = fx.compute({o.out, o.post_conv});
    for (int64_t u = 0; u < b; ++u) {
      const int64_t len = c.lengths.empty() ? c.t : c.lengths[u];
      const auto ref = fx.reference(x, c.t, u, len, c.halve);
      // Frames past a shorter utterance carry padding; only its own frames are compared.
      const int64_t valid = std::min(t_out, c.halve ? len / 2 : len);
      EXPECT_LT(worst_error(got[0], t_out, u, ref.out, valid), 1e-4) << "utterance " << u;
      EXPECT_LT(worst_error(got[1], t_out, u, ref.post_conv, valid), 1e-4) << "utterance " << u;
    }
  }
}

TEST(GraniteLayer, MissingZeroPadEndsTheBuild) {
  // 4 frames in blocks of 3 need a zero pad; without it the attention refuses and nothing is returned.
  GraniteBlockInputs in;
  in.t = 4;
  in.n_blocks = 2;
  CpuGraph g;
  in.pad_mask =
      g.tensor(GGML_TYPE_F32, {kBlock, kBlock, 1, 2}, std::vector<float>(2 * kBlock * kBlock, 0.0f));
  GraniteLayerWeights w;
  w.ff1_up_w = g.tensor(GGML_TYPE_F32, {kD, kFf}, std::vector<float>(kD * kFf, 0.1f));
  w.ff1_down_w = g.tensor(GGML_TYPE_F32, {kFf, kD}, std::vector<float>(kD * kFf, 0.1f));
  w.attn.norm_w = g.tensor(GGML_TYPE_F32, {kD}, std::vector<float>(kD, 1.0f));
  w.attn.norm_b = g.tensor(GGML_TYPE_F32, {kD}, std::vector<float>(kD, 0.0f));
  ggml_tensor* x = g.tensor(GGML_TYPE_F32, {kD, 4, 1}, std::vector<float>(kD * 4, 0.5f));
  const GraniteLayerOutput refused =
      build_granite_layer(g.ctx(), x, w, {kHeads, kHd, kBlock, kKernel}, in, false);
  EXPECT_EQ(refused.out, nullptr);
  EXPECT_EQ(refused.post_ff1, nullptr);
}

TEST(GraniteSelfConditioning, AddsTheProjectedPosteriors) {
  constexpr int kClasses = 5, kT = 3;
  CpuGraph g;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  auto values = [&](int n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (float& e : v) e = static_cast<float>(u(rng));
    return v;
  };
  const std::vector<float> x = values(kD * kT), cw = values(kD * kClasses), cb = values(kClasses),
                           bw = values(kClasses * kD), bb = values(kD);
  const SelfConditioning s = build_self_conditioning(
      g.ctx(), g.tensor(GGML_TYPE_F32, {kD, kT, 1}, x), g.tensor(GGML_TYPE_F32, {kD, kClasses}, cw),
      g.tensor(GGML_TYPE_F32, {kClasses}, cb), g.tensor(GGML_TYPE_F32, {kClasses, kD}, bw),
      g.tensor(GGML_TYPE_F32, {kD}, bb));
  const auto got = g.compute({s.out, s.mid_logits});
  for (int f = 0; f < kT; ++f) {
    Vec logits(kClasses);
    double mx = -INFINITY, sum = 0;
    for (int k = 0; k < kClasses; ++k) {
      logits[k] = cb[k];
      for (int i = 0; i < kD; ++i) logits[k] += cw[k * kD + i] * x[f * kD + i];
      EXPECT_NEAR(got[1][f * kClasses + k], logits[k], 1e-5);
      mx = std::max(mx, logits[k]);
    }
    for (double& e : logits) sum += (e = std::exp(e - mx));
    for (int c = 0; c < kD; ++c) {
      double y = x[f * kD + c] + bb[c];
      for (int k = 0; k < kClasses; ++k) y += bw[c * kClasses + k] * logits[k] / sum;
      EXPECT_NEAR(got[0][f * kD + c], y, 1e-5) << f << " " << c;
    }
  }
}

}  // namespace
