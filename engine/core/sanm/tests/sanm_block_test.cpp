#include "core/sanm/sanm_block.h"

#include <ggml.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/blocks/tests/cpu_graph.h"

namespace {

using zelcor::blocks_test::CpuGraph;
using Vec = std::vector<double>;

constexpr int64_t kDin = 6, kDatt = 8, kDff = 10, kHeads = 2, kK = 11, kT = 13;

struct RefLayer {
  Vec norm1_w, norm1_b, qkv_w, qkv_b, att_out_w, att_out_b, fsmn_w, norm2_w, norm2_b, ffn_w1, ffn_b1, ffn_w2,
      ffn_b2;
};

// Rows of one batch item, [T][width].
using Seq = std::vector<Vec>;

Vec ln12(const Vec& x, const Vec& w, const Vec& b) {
  double mean = 0, var = 0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  for (double v : x) var += (v - mean) * (v - mean);
  var /= static_cast<double>(x.size());
  Vec y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = (x[i] - mean) / std::sqrt(var + 1e-12) * w[i] + b[i];
  return y;
}

Vec lin(const Vec& x, const Vec& w, const Vec& b, size_t out) {
  Vec y(b.begin(), b.end());
  y.resize(out, 0.0);
  for (size_t o = 0; o < out; ++o)
    for (size_t i = 0; i < x.size(); ++i) y[o] += w[o * x.size() + i] * x[i];
  return y;
}

// Attention sub-layer of one item; `valid` frames count for the FSMN mask and key padding.
Seq ref_attention(const Seq& x, const RefLayer& l, int64_t valid, bool key_mask) {
  const int64_t hd = kDatt / kHeads;
  Seq q(kT), k(kT), v(kT), o(kT, Vec(kDatt, 0.0)), out(kT);
  for (int64_t t = 0; t < kT; ++t) {
    const Vec qkv = lin(x[t], l.qkv_w, l.qkv_b, 3 * kDatt);
    q[t].assign(qkv.begin(), qkv.begin() + kDatt);
    k[t].assign(qkv.begin() + kDatt, qkv.begin() + 2 * kDatt);
    v[t].assign(qkv.begin() + 2 * kDatt, qkv.end());
  }
  for (int64_t h = 0; h < kHeads; ++h) {
    for (int64_t tq = 0; tq < kT; ++tq) {
      Vec s(kT);
      double mx = -INFINITY;
      for (int64_t tk = 0; tk < kT; ++tk) {
        double dot = 0;
        for (int64_t i = 0; i < hd; ++i) dot += q[tq][h * hd + i] * k[tk][h * hd + i];
        s[tk] = (key_mask && tk >= valid) ? -INFINITY : dot / std::sqrt(static_cast<double>(hd));
        mx = std::max(mx, s[tk]);
      }
      double sum = 0;
      for (double& e : s) sum += (e = std::exp(e - mx));
      for (int64_t tk = 0; tk < kT; ++tk)
        for (int64_t i = 0; i < hd; ++i) o[tq][h * hd + i] += s[tk] / sum * v[tk][h * hd + i];
    }
  }
  for (int64_t t = 0; t < kT; ++t) {
    out[t] = lin(o[t], l.att_out_w, l.att_out_b, kDatt);
    for (int64_t c = 0; c < kDatt; ++c) {
      double m = v[t][c];
      for (int64_t j = 0; j < kK; ++j) {
        const int64_t src = t + j - (kK - 1) / 2;
        if (src >= 0 && src < kT && src < valid) m += l.fsmn_w[c * kK + j] * v[src][c];
      }
      out[t][c] += m;
    }
  }
  return out;
}

Seq ref_block(const Seq& x, const RefLayer& l, int64_t valid, bool key_mask, bool skip) {
  Seq normed(kT);
  for (int64_t t = 0; t < kT; ++t) normed[t] = ln12(x[t], l.norm1_w, l.norm1_b);
  Seq a = ref_attention(normed, l, valid, key_mask);
  if (skip)
    for (int64_t t = 0; t < kT; ++t)
      for (int64_t c = 0; c < kDatt; ++c) a[t][c] += x[t][c];
  for (int64_t t = 0; t < kT; ++t) {
    Vec hdn = lin(ln12(a[t], l.norm2_w, l.norm2_b), l.ffn_w1, l.ffn_b1, kDff);
    for (double& e : hdn) e = std::max(0.0, e);
    const Vec f = lin(hdn, l.ffn_w2, l.ffn_b2, kDatt);
    for (int64_t c = 0; c < kDatt; ++c) a[t][c] += f[c];
  }
  return a;
}

struct Case {
  const char* name;
  int64_t batch;
  bool flash;
  ggml_type weights;
  bool masks;
  double tolerance;
};

class SanmBlockTest : public ::testing::TestWithParam<Case> {};

TEST_P(SanmBlockTest, TwoBlockStackMatchesReference) {
  const Case c = GetParam();
  CpuGraph g;
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> dist(-0.5, 0.5);
  auto make = [&](ggml_type type, std::vector<int64_t> ne, double offset, Vec& ref) {
    int64_t n = 1;
    for (int64_t e : ne) n *= e;
    std::vector<float> v(static_cast<size_t>(n));
    for (float& e : v) e = static_cast<float>(dist(rng) + offset);
    if (type == GGML_TYPE_F16) v = zelcor::blocks_test::rounded_to_f16(v);
    ref.assign(v.begin(), v.end());
    return g.tensor(type, ne, v);
  };
  std::vector<RefLayer> refs(2);
  std::vector<zelcor::sanm::SanmLayer> layers(2);
  for (int i = 0; i < 2; ++i) {
    const int64_t din = i == 0 ? kDin : kDatt;
    RefLayer& r = refs[i];
    zelcor::sanm::SanmLayer& w = layers[i];
    w.norm1_w = make(GGML_TYPE_F32, {din}, 1.0, r.norm1_w);
    w.norm1_b = make(GGML_TYPE_F32, {din}, 0.0, r.norm1_b);
    w.qkv_w = make(c.weights, {din, 3 * kDatt}, 0.0, r.qkv_w);
    w.qkv_b = make(GGML_TYPE_F32, {3 * kDatt}, 0.0, r.qkv_b);
    w.att_out_w = make(c.weights, {kDatt, kDatt}, 0.0, r.att_out_w);
    w.att_out_b = make(GGML_TYPE_F32, {kDatt}, 0.0, r.att_out_b);
    w.fsmn_w = make(GGML_TYPE_F32, {kK, kDatt}, 0.0, r.fsmn_w);
    w.norm2_w = make(GGML_TYPE_F32, {kDatt}, 1.0, r.norm2_w);
    w.norm2_b = make(GGML_TYPE_F32, {kDatt}, 0.0, r.norm2_b);
    w.ffn_w1 = make(c.weights, {kDatt, kDff}, 0.0, r.ffn_w1);
    w.ffn_b1 = make(GGML_TYPE_F32, {kDff}, 0.0, r.ffn_b1);
    w.ffn_w2 = make(c.weights, {kDff, kDatt}, 0.0, r.ffn_w2);
    w.ffn_b2 = make(GGML_TYPE_F32, {kDatt}, 0.0, r.ffn_b2);
  }
  Vec x_ref;
  ggml_tensor* x = make(GGML_TYPE_F32, {kDin, kT, c.batch}, 0.0, x_ref);
  std::vector<int64_t> valid(static_cast<size_t>(c.batch), kT);
  if (c.masks && c.batch > 1) valid[1] = kT - 3;
  zelcor::sanm::SanmOptions o;
  o.n_heads = kHeads;
  o.d_att = kDatt;
  o.fsmn_kernel = kK;
  o.use_flash = c.flash ? 1 : 0;
  if (c.masks) {
    std::vector<float> frames, keys;
    for (int64_t b = 0; b < c.batch; ++b)
      for (int64_t t = 0; t < kT; ++t) frames.push_back(t < valid[b] ? 1.0f : 0.0f);
    o.fsmn_mask = g.tensor(GGML_TYPE_F32, {1, kT, c.batch}, frames);
    if (!c.flash) {
      for (int64_t b = 0; b < c.batch; ++b)
        for (int64_t tq = 0; tq < kT; ++tq)
          for (int64_t tk = 0; tk < kT; ++tk) keys.push_back(tk < valid[b] ? 0.0f : -INFINITY);
      o.att_mask = g.tensor(GGML_TYPE_F32, {kT, kT, 1, c.batch}, keys);
    }
  }
  ggml_tensor* y = zelcor::sanm::transformer_block_prenorm_noskip(g.ctx(), x, layers[0], o);
  ASSERT_EQ(y->ne[0], kDatt);
  y = zelcor::sanm::transformer_block_prenorm(g.ctx(), y, layers[1], o);
  ASSERT_EQ(y->ne[1], kT);
  const std::vector<float> got = g.compute(y);

  double worst = 0;
  for (int64_t b = 0; b < c.batch; ++b) {
    Seq seq(kT);
    for (int64_t t = 0; t < kT; ++t)
      seq[t].assign(x_ref.begin() + (b * kT + t) * kDin, x_ref.begin() + (b * kT + t + 1) * kDin);
    const bool key_mask = c.masks && !c.flash;
    seq = ref_block(seq, refs[0], valid[b], key_mask, false);
    seq = ref_block(seq, refs[1], valid[b], key_mask, true);
    for (int64_t t = 0; t < kT; ++t)
      for (int64_t ch = 0; ch < kDatt; ++ch) {
        const double want = seq[t][ch];
        const double have = got[(b * kT + t) * kDatt + ch];
        worst = std::max(worst, std::abs(have - want) / std::max(1.0, std::abs(want)));
      }
  }
  EXPECT_LT(worst, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Cases, SanmBlockTest,
                         ::testing::Values(Case{"OneItemPlain", 1, false, GGML_TYPE_F32, false, 1e-5},
                                           Case{"OneItemFlash", 1, true, GGML_TYPE_F32, false, 1e-5},
                                           Case{"TwoItemsPlainMasked", 2, false, GGML_TYPE_F32, true, 1e-5},
                                           Case{"TwoItemsFlashFrameMask", 2, true, GGML_TYPE_F32, true, 1e-5},
                                           Case{"TwoItemsFlashF16", 2, true, GGML_TYPE_F16, true, 1e-2}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

struct FsmnCase {
  const char* name;
  int64_t d, t, batch, k;
  bool masked;
};

class FsmnBlockTest : public ::testing::TestWithParam<FsmnCase> {};

// The memory branch alone against a double sum: frames near both ends (zero padded), runs of interior
// frames, channels beyond the vector width and padded frames of a second item.
TEST_P(FsmnBlockTest, MatchesReference) {
  const FsmnCase c = GetParam();
  CpuGraph g;
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(static_cast<size_t>(c.d * c.t * c.batch)), kernel(static_cast<size_t>(c.k * c.d));
  for (float& e : x) e = dist(rng);
  for (float& e : kernel) e = dist(rng);
  std::vector<int64_t> valid(static_cast<size_t>(c.batch), c.t);
  if (c.masked) valid.back() = c.t - 7;
  ggml_tensor* mask = nullptr;
  if (c.masked) {
    std::vector<float> frames;
    for (int64_t b = 0; b < c.batch; ++b)
      for (int64_t t = 0; t < c.t; ++t) frames.push_back(t < valid[b] ? 1.0f : 0.0f);
    mask = g.tensor(GGML_TYPE_F32, {1, c.t, c.batch}, frames);
  }
  ggml_tensor* y = zelcor::sanm::fsmn_block(g.ctx(), g.tensor(GGML_TYPE_F32, {c.d, c.t, c.batch}, x),
                                            g.tensor(GGML_TYPE_F32, {c.k, 1, c.d}, kernel),
                                            static_cast<int>(c.k), mask);
  ASSERT_EQ(y->ne[0], c.d);
  ASSERT_EQ(y->ne[1], c.t);
  ASSERT_EQ(y->ne[2], c.batch);
  const std::vector<float> got = g.compute(y);
  const int64_t pad = (c.k - 1) / 2;
  double worst = 0;
  for (int64_t b = 0; b < c.batch; ++b)
    for (int64_t t = 0; t < c.t; ++t)
      for (int64_t ch = 0; ch < c.d; ++ch) {
        const size_t at = static_cast<size_t>((b * c.t + t) * c.d + ch);
        double want = x[at];
        for (int64_t j = 0; j < c.k; ++j) {
          const int64_t src = t + j - pad;
          if (src >= 0 && src < valid[b])
            want += static_cast<double>(kernel[ch * c.k + j]) * x[static_cast<size_t>((b * c.t + src) * c.d + ch)];
        }
        worst = std::max(worst, std::abs(got[at] - want));
      }
  EXPECT_LT(worst, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Cases, FsmnBlockTest,
                         ::testing::Values(FsmnCase{"ShortItem", 8, 13, 1, 11, false},
                                           FsmnCase{"LongItemChannelTail", 44, 41, 1, 11, false},
                                           FsmnCase{"TwoItemsMasked", 44, 41, 2, 11, true},
                                           FsmnCase{"NarrowKernel", 20, 30, 1, 3, false}),
                         [](const ::testing::TestParamInfo<FsmnCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SinusoidalPositions, Table) {
  std::vector<float> table;
  zelcor::sanm::sinusoidal_positions(table, 4, 1);
  const std::vector<float> want{std::sin(1.0f), static_cast<float>(std::sin(1e-4)), std::cos(1.0f),
                                static_cast<float>(std::cos(1e-4))};
  ASSERT_EQ(table.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(table[i], want[i]) << i;

  zelcor::sanm::sinusoidal_positions(table, 5, 3);  // odd width: last column stays zero
  ASSERT_EQ(table.size(), 15u);
  EXPECT_FLOAT_EQ(table[5 + 0], std::sin(2.0f));
  EXPECT_FLOAT_EQ(table[5 + 2], std::cos(2.0f));
  for (int r = 0; r < 3; ++r) EXPECT_EQ(table[r * 5 + 4], 0.0f);

  for (auto [d, n] : {std::pair{2, 3}, std::pair{8, 0}}) {
    table.assign(3, 9.0f);
    zelcor::sanm::sinusoidal_positions(table, d, n);
    EXPECT_EQ(table.size(), static_cast<size_t>(d * n));
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](float v) { return v == 0.0f; }));
  }
}

}  // namespace
