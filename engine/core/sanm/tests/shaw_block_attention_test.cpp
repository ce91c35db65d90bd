#include "core/sanm/shaw_block_attention.h"

#include <ggml-backend.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/blocks/tests/cpu_graph.h"
#include "testkit/cpu_backend.h"
#include "zelcor.h"

namespace {

using zelcor::blocks_test::CpuGraph;
using zelcor::granite_conformer::ShawAttnWeights;
using Vec = std::vector<double>;

std::vector<std::string> g_lines;
void record(int, const char* message, void*) { g_lines.emplace_back(message); }

constexpr int64_t kD = 6, kShawHeads = 2, kHd = 3, kMaxDist = 2, kNDist = 2 * kMaxDist + 1;

struct Geometry {
  int64_t t_enc, c, n, b;
};

// Relative distance j - i of query i and key j, clamped, as an index; R = 2C - 1 entries.
std::vector<float> distance_index(int64_t c) {
  std::vector<float> idx;
  for (int64_t r = 0; r < 2 * c - 1; ++r)
    idx.push_back(static_cast<float>(std::clamp<int64_t>(r - (c - 1), -kMaxDist, kMaxDist) + kMaxDist));
  return idx;
}

class ShawFixture {
 public:
  explicit ShawFixture(const Geometry& g, uint32_t seed = 3) : geo_(g), rng_(seed) {
    w_.norm_w = make({kD}, 1.0, norm_w_);
    w_.norm_b = make({kD}, 0.0, norm_b_);
    w_.wq = make({kD, kShawHeads * kHd}, 0.0, wq_);
    w_.wkv = make({kD, 2 * kShawHeads * kHd}, 0.0, wkv_);
    w_.rel_pos_emb = make({kHd, kNDist}, 0.0, emb_);
    w_.wo = make({kShawHeads * kHd, kD}, 0.0, wo_);
    w_.bo = make({kD}, 0.0, bo_);
    x_values_.resize(static_cast<size_t>(kD * g.t_enc * g.b));
    for (float& v : x_values_) v = static_cast<float>(dist_(rng_));
  }

  // Builds the fragment; the mask hides padded keys of each block.
  ggml_tensor* build(bool give_zero_pad) {
    const int64_t t_pad = geo_.n * geo_.c;
    x_ = graph_.tensor(GGML_TYPE_F32, {kD, geo_.t_enc, geo_.b}, x_values_);
    ggml_tensor* zero_pad = nullptr;
    if (give_zero_pad && t_pad > geo_.t_enc)
      zero_pad =
          graph_.tensor(GGML_TYPE_F32, {kD, t_pad - geo_.t_enc, geo_.b},
                        std::vector<float>(static_cast<size_t>(kD * (t_pad - geo_.t_enc) * geo_.b), 0.0f));
    std::vector<float> mask;
    for (int64_t bb = 0; bb < geo_.b; ++bb)
      for (int64_t nb = 0; nb < geo_.n; ++nb)
        for (int64_t i = 0; i < geo_.c; ++i)
          for (int64_t j = 0; j < geo_.c; ++j)
            mask.push_back(nb * geo_.c + j < geo_.t_enc ? 0.0f : -INFINITY);
    ggml_tensor* block_mask = graph_.tensor(GGML_TYPE_F32, {geo_.c, geo_.c, 1, geo_.n * geo_.b}, mask);
    const std::vector<float> idx = distance_index(geo_.c);
    // The index list lives in a buffer of its own: the graph's data tensors are float.
    dist_ctx_ = ggml_init({ggml_tensor_overhead(), nullptr, true});
    ggml_tensor* dist = ggml_new_tensor_1d(dist_ctx_, GGML_TYPE_I32, static_cast<int64_t>(idx.size()));
    dist_buffer_ = ggml_backend_alloc_ctx_tensors_from_buft(dist_ctx_, zelcor::testkit::cpu_buffer_type());
    const std::vector<int32_t> values(idx.begin(), idx.end());
    ggml_backend_tensor_set(dist, values.data(), 0, ggml_nbytes(dist));
    return zelcor::granite_conformer::shaw_block_attn(
        graph_.ctx(), x_, zero_pad, block_mask, w_, kShawHeads, kHd, 1e-5f,
        zelcor::granite_conformer::pack_blocks(geo_.c, geo_.n), geo_.t_enc, dist);
  }

  ~ShawFixture() {
    if (dist_buffer_ != nullptr) ggml_backend_buffer_free(dist_buffer_);
    if (dist_ctx_ != nullptr) ggml_free(dist_ctx_);
  }
  ShawFixture(const ShawFixture&) = delete;
  ShawFixture& operator=(const ShawFixture&) = delete;

  std::vector<float> compute(ggml_tensor* out) { return graph_.compute(out); }

  // Reference output [d, T_enc, B].
  Vec reference() const {
    const int64_t c = geo_.c, hd = kShawHeads * kHd;
    Vec out;
    const std::vector<float> idx = distance_index(c);
    for (int64_t bb = 0; bb < geo_.b; ++bb) {
      std::vector<Vec> q(geo_.n * c, Vec(hd, 0.0)), k = q, v = q;
      for (int64_t t = 0; t < geo_.t_enc; ++t) {
        Vec s(kD);
        double mean = 0, var = 0;
        for (int64_t i = 0; i < kD; ++i) mean += x_values_[(bb * geo_.t_enc + t) * kD + i];
        mean /= kD;
        for (int64_t i = 0; i < kD; ++i) var += std::pow(x_values_[(bb * geo_.t_enc + t) * kD + i] - mean, 2);
        var /= kD;
        for (int64_t i = 0; i < kD; ++i)
          s[i] = (x_values_[(bb * geo_.t_enc + t) * kD + i] - mean) / std::sqrt(var + 1e-5) * norm_w_[i] +
                 norm_b_[i];
        for (int64_t o = 0; o < hd; ++o)
          for (int64_t i = 0; i < kD; ++i) {
            q[t][o] += wq_[o * kD + i] * s[i];
            k[t][o] += wkv_[o * kD + i] * s[i];
            v[t][o] += wkv_[(hd + o) * kD + i] * s[i];
          }
      }
      for (int64_t t = 0; t < geo_.t_enc; ++t) {
        const int64_t blk = t / c, i = t % c;
        Vec att(hd, 0.0);
        for (int64_t h = 0; h < kShawHeads; ++h) {
          Vec sc(c);
          double mx = -INFINITY;
          for (int64_t j = 0; j < c; ++j) {
            const int64_t key = blk * c + j;
            const int64_t e = static_cast<int64_t>(idx[j - i + c - 1]);
            double content = 0, position = 0;
            for (int64_t dd = 0; dd < kHd; ++dd) {
              content += q[t][h * kHd + dd] * k[key][h * kHd + dd];
              position += q[t][h * kHd + dd] * emb_[e * kHd + dd];
            }
            sc[j] = key < geo_.t_enc ? (content + position) / std::sqrt(static_cast<double>(kHd)) : -INFINITY;
            mx = std::max(mx, sc[j]);
          }
          double sum = 0;
          for (double& e : sc) sum += (e = std::exp(e - mx));
          for (int64_t j = 0; j < c; ++j)
            for (int64_t dd = 0; dd < kHd; ++dd)
              att[h * kHd + dd] += sc[j] / sum * v[blk * c + j][h * kHd + dd];
        }
        for (int64_t o = 0; o < kD; ++o) {
          double y = bo_[o];
          for (int64_t i2 = 0; i2 < hd; ++i2) y += wo_[o * hd + i2] * att[i2];
          out.push_back(y);
        }
      }
    }
    return out;
  }

  std::vector<float>& x_values() { return x_values_; }

 private:
  ggml_tensor* make(std::vector<int64_t> ne, double offset, Vec& ref) {
    int64_t n = 1;
    for (int64_t e : ne) n *= e;
    std::vector<float> v(static_cast<size_t>(n));
    for (float& e : v) e = static_cast<float>(dist_(rng_) + offset);
    ref.assign(v.begin(), v.end());
    return graph_.tensor(GGML_TYPE_F32, ne, v);
  }

  Geometry geo_;
  std::mt19937 rng_;
  std::uniform_real_distribution<double> dist_{-0.6, 0.6};
  CpuGraph graph_;
  ShawAttnWeights w_;
  Vec norm_w_, norm_b_, wq_, wkv_, emb_, wo_, bo_;
  std::vector<float> x_values_;
  ggml_tensor* x_ = nullptr;
  ggml_context* dist_ctx_ = nullptr;
  ggml_backend_buffer_t dist_buffer_ = nullptr;
};

double max_relative_error(const std::vector<float>& a, const Vec& b) {
  if (a.size() != b.size()) return INFINITY;
  double worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::abs(a[i] - b[i]) / std::max(1.0, std::abs(b[i])));
  return worst;
}

TEST(ShawBlockAttention, MatchesReferenceWithAndWithoutPadding) {
  for (const Geometry& g : {Geometry{5, 4, 2, 2}, Geometry{8, 4, 2, 1}, Geometry{7, 3, 3, 2}}) {
    ShawFixture f(g);
    ggml_tensor* out = f.build(true);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->ne[1], g.t_enc);
    EXPECT_LT(max_relative_error(f.compute(out), f.reference()), 1e-5) << g.t_enc << " " << g.c << " " << g.n;
  }
}

TEST(ShawBlockAttention, FramesOfDifferentBlocksNeverInfluenceEachOther) {
  const Geometry g{8, 4, 2, 1};
  ShawFixture a(g), b(g);
  for (size_t i = 4 * kD; i < b.x_values().size(); ++i) b.x_values()[i] += 3.0f;  // block 2 only
  const std::vector<float> out_a = a.compute(a.build(true));
  const std::vector<float> out_b = b.compute(b.build(true));
  for (size_t i = 0; i < static_cast<size_t>(4 * kD); ++i) EXPECT_EQ(out_a[i], out_b[i]) << i;
  EXPECT_NE(std::vector<float>(out_a.begin() + 4 * kD, out_a.end()),
            std::vector<float>(out_b.begin() + 4 * kD, out_b.end()));
}

TEST(ShawBlockAttention, PaddingShapesAndMissingZeroPad) {
  // The fixture's backend first: loading the CPU module logs lines of its own.
  ShawFixture wide(Geometry{250, 200, 2, 1});
  g_lines.clear();
  zelcor_log_set(&record, nullptr);
  ggml_tensor* out = wide.build(true);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->ne[0], kD);
  EXPECT_EQ(out->ne[1], 250);
  ShawFixture missing(Geometry{250, 200, 2, 1});
  EXPECT_EQ(missing.build(false), nullptr);
  EXPECT_EQ(g_lines, std::vector<std::string>{
                         "granite_conformer::shaw_block_attn: zero_pad is null but T_pad > T_enc"});
  zelcor_log_set(nullptr, nullptr);
}

}  // namespace
