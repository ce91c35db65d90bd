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
#include "testkit/cpu_backend.h"

namespace {

using zelcor::blocks_test::CpuGraph;
using namespace zelcor::granite_conformer;
using Vec = std::vector<double>;
using Frames = std::vector<Vec>;  // [frame][channel]

constexpr int kD = 8, kHeads = 2, kHd = 3, kFf = 12, kConv = 6, kKernel = 5, kBlock = 3, kMaxPos = 4;

struct Param {
  std::vector<int64_t> ne;
  Vec v;
  double at(int64_t i) const { return v[static_cast<size_t>(i)]; }
};

// y[o] = sum_i W[o * in + i] x[i] + b[o], W stored [in, out] as ggml holds it.
Vec affine(const Param& w, const Param* b, const Vec& x) {
  const int64_t in = w.ne[0], out = w.ne[1];
  Vec y(static_cast<size_t>(out));
  for (int64_t o = 0; o < out; ++o) {
    double s = b != nullptr ? b->at(o) : 0.0;
    for (int64_t i = 0; i < in; ++i) s += w.at(o * in + i) * x[i];
    y[o] = s;
  }
  return y;
}

Vec layer_norm(const Vec& x, const Param& w, const Param& b) {
  double mean = 0, var = 0;
  for (double e : x) mean += e;
  mean /= static_cast<double>(x.size());
  for (double e : x) var += (e - mean) * (e - mean);
  var /= static_cast<double>(x.size());
  Vec y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = (x[i] - mean) / std::sqrt(var + 1e-5) * w.at(i) + b.at(i);
  return y;
}

double silu(double v) { return v / (1.0 + std::exp(-v)); }

// All parameters of one layer, random, and their graph tensors.
struct Layer {
  Param n1w, n1b, f1u, f1ub, f1d, f1db, naw, nab, wq, wkv, emb, wo, bo, ncw, ncb, p1, p1b, dw, bns, bnh, p2,
      p2b, n2w, n2b, f2u, f2ub, f2d, f2db, now, nob;
};

class GraniteLayerFixture {
 public:
  GraniteLayerFixture() {
    auto p = [&](Param& q, std::vector<int64_t> ne, double offset = 0.0) {
      int64_t n = 1;
      for (int64_t e : ne) n *= e;
      q.ne = ne;
      q.v.resize(static_cast<size_t>(n));
      for (double& e : q.v) e = static_cast<float>(dist_(rng_) + offset);  // as the F32 tensor holds it
    };
    Layer& l = l_;
    p(l.n1w, {kD}, 1.0), p(l.n1b, {kD}), p(l.f1u, {kD, kFf}), p(l.f1ub, {kFf}), p(l.f1d, {kFf, kD}),
        p(l.f1db, {kD});
    p(l.naw, {kD}, 1.0), p(l.nab, {kD}), p(l.wq, {kD, kHeads * kHd}), p(l.wkv, {kD, 2 * kHeads * kHd}),
        p(l.emb, {kHd, 2 * kMaxPos + 1}), p(l.wo, {kHeads * kHd, kD}), p(l.bo, {kD});
    p(l.ncw, {kD}, 1.0), p(l.ncb, {kD}), p(l.p1, {kD, 2 * kConv}), p(l.p1b, {2 * kConv}),
        p(l.dw, {kKernel, 1, kConv}), p(l.bns, {kConv}, 1.0), p(l.bnh, {kConv}), p(l.p2, {kConv, kD}),
        p(l.p2b, {kD});
    p(l.n2w, {kD}, 1.0), p(l.n2b, {kD}), p(l.f2u, {kD, kFf}), p(l.f2ub, {kFf}), p(l.f2d, {kFf, kD}),
        p(l.f2db, {kD});
    p(l.now, {kD}, 1.0), p(l.nob, {kD});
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
    GraniteLayerWeights w;
    auto t_of = [&](const Param& q) {
      return graph_.tensor(GGML_TYPE_F32, q.ne, std::vector<float>(q.v.begin(), q.v.end()));
    };
    const Layer& l = l_;
    w.norm_ff1_w = t_of(l.n1w), w.norm_ff1_b = t_of(l.n1b), w.ff1_up_w = t_of(l.f1u),
    w.ff1_up_b = t_of(l.f1ub), w.ff1_down_w = t_of(l.f1d), w.ff1_down_b = t_of(l.f1db);
    w.attn = {t_of(l.naw), t_of(l.nab), t_of(l.wq), t_of(l.wkv), t_of(l.emb), t_of(l.wo), t_of(l.bo)};
    w.norm_conv_w = t_of(l.ncw), w.norm_conv_b = t_of(l.ncb), w.pw1_w = t_of(l.p1), w.pw1_b = t_of(l.p1b),
    w.dw_w = t_of(l.dw), w.bn_scale = t_of(l.bns), w.bn_shift = t_of(l.bnh), w.pw2_w = t_of(l.p2),
    w.pw2_b = t_of(l.p2b);
    w.norm_ff2_w = t_of(l.n2w), w.norm_ff2_b = t_of(l.n2b), w.ff2_up_w = t_of(l.f2u),
    w.ff2_up_b = t_of(l.f2ub), w.ff2_down_w = t_of(l.f2d), w.ff2_down_b = t_of(l.f2db);
    w.norm_out_w = t_of(l.now), w.norm_out_b = t_of(l.nob);
    ggml_tensor* xt = graph_.tensor(GGML_TYPE_F32, {kD, t, b}, x);
    return build_granite_layer(graph_.ctx(), xt, w, {kHeads, kHd, kBlock, kKernel}, in, halve);
  }

  std::vector<std::vector<float>> compute(const std::vector<ggml_tensor*>& outs) {
    return graph_.compute(outs);
  }

  // Per utterance: frames of the layer output, then of the convolution's residual sum.
  struct Reference {
    Frames out, post_conv;
  };
  Reference reference(const std::vector<float>& x, int64_t t, int64_t b, int64_t len, bool halve) const {
    const Layer& l = l_;
    Frames h(static_cast<size_t>(t));
    for (int64_t f = 0; f < t; ++f)
      h[f].assign(x.begin() + (b * t + f) * kD, x.begin() + (b * t + f + 1) * kD);
    auto ff = [&](Frames& y, const Param& nw, const Param& nb, const Param& u, const Param& ub,
                  const Param& d, const Param& db) {
      for (Vec& v : y) {
        Vec mid = affine(u, &ub, layer_norm(v, nw, nb));
        for (double& e : mid) e = silu(e);
        const Vec out = affine(d, &db, mid);
        for (int i = 0; i < kD; ++i) v[i] += 0.5 * out[i];
      }
    };
    ff(h, l.n1w, l.n1b, l.f1u, l.f1ub, l.f1d, l.f1db);

    // Block attention; padded frames normalise to zero, keys past the utterance are masked.
    const int64_t n_blocks = (t + kBlock - 1) / kBlock;
    Frames q(n_blocks * kBlock, Vec(kHeads * kHd, 0.0)), k = q, v = q;
    for (int64_t f = 0; f < t; ++f) {
      const Vec s = layer_norm(h[f], l.naw, l.nab);
      q[f] = affine(l.wq, nullptr, s);
      const Vec kv = affine(l.wkv, nullptr, s);
      k[f].assign(kv.begin(), kv.begin() + kHeads * kHd);
      v[f].assign(kv.begin() + kHeads * kHd, kv.end());
    }
    Frames attended(static_cast<size_t>(t));
    for (int64_t f = 0; f < t; ++f) {
      const int64_t blk = f / kBlock, i = f % kBlock;
      Vec att(kHeads * kHd, 0.0);
      for (int hh = 0; hh < kHeads; ++hh) {
        Vec sc(kBlock);
        for (int j = 0; j < kBlock; ++j) {
          const int64_t key = blk * kBlock + j;
          const int64_t r = kMaxPos + (i - j);
          double dot = 0;
          for (int dd = 0; dd < kHd; ++dd)
            dot += q[f][hh * kHd + dd] * (k[key][hh * kHd + dd] + l.emb.at(r * kHd + dd));
          sc[j] = dot / std::sqrt(static_cast<double>(kHd)) + (key < std::min(t, len) ? 0.0 : -1e30);
        }
        const double mx = *std::max_element(sc.begin(), sc.end());
        double sum = 0;
        for (double& e : sc) sum += (e = std::exp(e - mx));
        for (int j = 0; j < kBlock; ++j)
          for (int dd = 0; dd < kHd; ++dd)
            att[hh * kHd + dd] += sc[j] / sum * v[blk * kBlock + j][hh * kHd + dd];
      }
      const Vec o = affine(l.wo, &l.bo, att);
      for (int c = 0; c < kD; ++c) h[f][c] += o[c];
    }

    // Convolution module.
    Frames gated(static_cast<size_t>(t), Vec(kConv));
    for (int64_t f = 0; f < t; ++f) {
      const Vec pair = affine(l.p1, &l.p1b, layer_norm(h[f], l.ncw, l.ncb));
      for (int c = 0; c < kConv; ++c)
        gated[f][c] = f < len ? pair[c] / (1.0 + std::exp(-pair[kConv + c])) : 0.0;
    }
    const int stride = halve ? 2 : 1, pad = (kKernel - 1) / 2;
    const int64_t t_out = halve ? t / 2 : t;
    Frames out(static_cast<size_t>(t_out));
    for (int64_t f = 0; f < t_out; ++f) {
      Vec mixed(kConv);
      for (int c = 0; c < kConv; ++c) {
        double s = 0;
        for (int kk = 0; kk < kKernel; ++kk) {
          const int64_t src = f * stride + kk - pad;
          if (src >= 0 && src < t) s += l.dw.at(c * kKernel + kk) * gated[src][c];
        }
        mixed[c] = silu(s * l.bns.at(c) + l.bnh.at(c));
      }
      const Vec y = affine(l.p2, &l.p2b, mixed);
      out[f].resize(kD);
      for (int c = 0; c < kD; ++c)
        out[f][c] = (halve ? 0.5 * (h[2 * f][c] + h[2 * f + 1][c]) : h[f][c]) + y[c];
    }
    Reference ref;
    ref.post_conv = out;
    ff(out, l.n2w, l.n2b, l.f2u, l.f2ub, l.f2d, l.f2db);
    for (Vec& e : out) e = layer_norm(e, l.now, l.nob);
    ref.out = out;
    return ref;
  }

 private:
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
  Layer l_;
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
