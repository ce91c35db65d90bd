// The CPU backend's attention of F32 queries, keys and values (flash attention without a mask) against
// plain double-precision loops, with the heads read out of [D, T, S] activations as the encoders lay
// them out; on query counts around its panels (32 queries with AVX-512, 16 with AVX2), key counts around
// its groups (12 keys, or 6), head sizes that leave partial vectors, shared key heads, several sequences
// and more threads than panels. Each case runs on every CPU module of the build that this machine
// can run, not only on the one ggml's registry keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "testkit/cpu_modules.h"
#include "testkit/gguf_fixture.h"

namespace {

struct AttentionCase {
  int64_t n_q;
  int64_t n_kv;
  int64_t dk;
  int64_t dv;
  int64_t heads;
  int64_t kv_heads;  // each key and value head serves heads / kv_heads query heads
  int64_t seqs;
  int threads;
};

std::string describe(const AttentionCase& c) {
  return "q=" + std::to_string(c.n_q) + " kv=" + std::to_string(c.n_kv) + " dk=" + std::to_string(c.dk) +
         " dv=" + std::to_string(c.dv) + " heads=" + std::to_string(c.heads) + "/" + std::to_string(c.kv_heads) +
         " seqs=" + std::to_string(c.seqs) + " threads=" + std::to_string(c.threads);
}

// [head_dim * heads, T, S] activations as the view [head_dim, T, heads, S] of one head per slice.
ggml_tensor* heads_of(ggml_context* ctx, ggml_tensor* x, int64_t head_dim, int64_t heads) {
  return ggml_permute(ctx, ggml_reshape_4d(ctx, x, head_dim, heads, x->ne[1], x->ne[2]), 0, 2, 1, 3);
}

void check_attention(const AttentionCase& c, const zelcor::testkit::CpuModule& module) {
  SCOPED_TRACE(describe(c));
  const std::vector<float> q = zelcor::testkit::seeded_values(21, static_cast<size_t>(c.dk * c.heads * c.n_q * c.seqs));
  const std::vector<float> k =
      zelcor::testkit::seeded_values(22, static_cast<size_t>(c.dk * c.kv_heads * c.n_kv * c.seqs));
  const std::vector<float> v =
      zelcor::testkit::seeded_values(23, static_cast<size_t>(c.dv * c.kv_heads * c.n_kv * c.seqs));
  const float scale = 1.0f / std::sqrt(static_cast<float>(c.dk));

  ggml_backend_t backend = zelcor::testkit::cpu_module_backend_init(module, c.threads);
  ASSERT_NE(backend, nullptr);
  ggml_init_params params{ggml_tensor_overhead() * 16 + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* tq = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, c.dk * c.heads, c.n_q, c.seqs);
  ggml_tensor* tk = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, c.dk * c.kv_heads, c.n_kv, c.seqs);
  ggml_tensor* tv = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, c.dv * c.kv_heads, c.n_kv, c.seqs);
  ggml_tensor* out = ggml_flash_attn_ext(ctx, heads_of(ctx, tq, c.dk, c.heads), heads_of(ctx, tk, c.dk, c.kv_heads),
                                         heads_of(ctx, tv, c.dv, c.kv_heads), nullptr, scale, 0.0f, 0.0f);
  ggml_flash_attn_ext_set_prec(out, GGML_PREC_F32);  // [dv, heads, n_q, seqs]
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, out);
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  ASSERT_NE(buffer, nullptr);
  ggml_backend_tensor_set(tq, q.data(), 0, ggml_nbytes(tq));
  ggml_backend_tensor_set(tk, k.data(), 0, ggml_nbytes(tk));
  ggml_backend_tensor_set(tv, v.data(), 0, ggml_nbytes(tv));
  ASSERT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
  std::vector<float> got(static_cast<size_t>(ggml_nelements(out)));
  ggml_backend_tensor_get(out, got.data(), 0, ggml_nbytes(out));

  int64_t wrong = 0;
  const int64_t share = c.heads / c.kv_heads;
  std::vector<double> p(static_cast<size_t>(c.n_kv));
  std::vector<double> score_error(static_cast<size_t>(c.n_kv));
  for (int64_t s = 0; s < c.seqs; ++s) {
    for (int64_t h = 0; h < c.heads; ++h) {
      const int64_t hk = h / share;
      for (int64_t i = 0; i < c.n_q; ++i) {
        const float* qi = &q[static_cast<size_t>(((s * c.n_q + i) * c.heads + h) * c.dk)];
        double max_score = -INFINITY;
        double max_error = 0.0;
        for (int64_t j = 0; j < c.n_kv; ++j) {
          const float* kj = &k[static_cast<size_t>(((s * c.n_kv + j) * c.kv_heads + hk) * c.dk)];
          double dot = 0.0;
          double magnitude = 0.0;
          for (int64_t d = 0; d < c.dk; ++d) {
            dot += double(qi[d]) * double(kj[d]);
            magnitude += std::fabs(double(qi[d]) * double(kj[d]));
          }
          p[j] = dot * scale;
          // F32 accumulation in any order stays within dk roundings of the summed magnitudes.
          max_error = std::max(max_error, static_cast<double>(c.dk) * 1.2e-7 * magnitude * scale);
          max_score = std::max(max_score, p[j]);
        }
        double total = 0.0;
        for (double& x : p) total += (x = std::exp(x - max_score));
        for (int64_t d = 0; d < c.dv; ++d) {
          double sum = 0.0;
          double magnitude = 0.0;
          for (int64_t j = 0; j < c.n_kv; ++j) {
            const double vj = v[static_cast<size_t>(((s * c.n_kv + j) * c.kv_heads + hk) * c.dv + d)];
            sum += p[j] * vj;
            magnitude += p[j] * std::fabs(vj);
          }
          sum /= total;
          magnitude /= total;
          // Each probability is off by at most twice the worst score error, plus the roundings of the
          // exponential, the sums over the keys and the normalisation.
          const double bound = 1e-30 + magnitude * (2.0 * max_error + 1e-6 + static_cast<double>(c.n_kv) * 1.2e-7);
          const double value = got[static_cast<size_t>(((s * c.n_q + i) * c.heads + h) * c.dv + d)];
          if (!(std::fabs(value - sum) <= bound) && wrong++ < 5)
            ADD_FAILURE() << "seq " << s << " head " << h << " query " << i << " dim " << d << ": " << value
                          << " vs " << sum << " (bound " << bound << ")";
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);

  ggml_backend_buffer_free(buffer);
  ggml_free(ctx);
  ggml_backend_free(backend);
}

TEST(GgmlPackedAttentionTest, MatchesPlainLoops) {
  const AttentionCase cases[] = {
      // one query, one key; and counts around the panel of 32 queries and the groups of 12 keys
      {1, 1, 16, 16, 1, 1, 1, 1},
      {15, 5, 48, 48, 2, 2, 1, 1},
      {16, 6, 48, 48, 2, 2, 1, 2},
      {17, 7, 48, 48, 2, 2, 1, 3},
      {31, 11, 48, 48, 2, 2, 1, 1},
      {32, 12, 48, 48, 2, 2, 1, 2},
      {33, 13, 48, 48, 2, 2, 1, 3},
      // head sizes that leave partial vectors and partial value groups
      {40, 29, 20, 7, 3, 3, 1, 2},
      {65, 50, 72, 13, 2, 2, 1, 4},
      // key and value heads shared by two query heads, two sequences
      {37, 45, 32, 32, 4, 2, 2, 3},
      // more threads than panels, and the encoder's head shape on a 10 s input
      {20, 20, 48, 48, 1, 1, 1, 4},
      {250, 250, 48, 48, 16, 16, 1, 4},
  };
  ASSERT_FALSE(zelcor::testkit::runnable_cpu_modules().empty());
  for (const zelcor::testkit::CpuModule& module : zelcor::testkit::runnable_cpu_modules()) {
    SCOPED_TRACE(module.name);
    for (const AttentionCase& c : cases) check_attention(c, module);
  }
}

}  // namespace
