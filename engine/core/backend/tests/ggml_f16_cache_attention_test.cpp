// The CPU backend's flash attention of F32 queries over F16 keys and values held as a decoder's cache
// (head slices of wider rows, more rows than attended) against ggml's reference path on the same
// backend, which computes key by key with an F16 accumulator in memory. Where both take the same
// route the results must be equal bit for bit: one thread, or several threads sharing out the
// query rows (fewer than 512 keys, or more than one query). One query over 512 keys or more on
// several threads splits the keys between the threads and joins their partial sums, which the
// reference does not, so there the results must agree within the F16 accumulator's rounding. The
// cases cover a Whisper step's cross and self attention, key blocks cut by the range and by hidden
// keys, more query rows than one group takes, head sizes held in registers and one that is not,
// shared key heads, ALiBi slopes with a soft cap, sinks and a row whose keys are all hidden. Each case runs on every CPU module of the
// build that this machine can run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "testkit/cpu_modules.h"
#include "testkit/gguf_fixture.h"

namespace {

struct CacheAttentionCase {
  int64_t n_q;
  int64_t n_kv;      // attended keys
  int64_t capacity;  // cache rows
  int64_t head_dim;
  int64_t heads;
  int64_t kv_heads;  // each key and value head serves heads / kv_heads query heads
  int64_t visible;   // keys query 0 sees; query i sees i more
  int64_t hole;      // every hole-th key hidden as well, 0 for none
  float max_bias;
  float softcap;
  bool sinks;
  int threads;
};

std::string describe(const CacheAttentionCase& c) {
  return "q=" + std::to_string(c.n_q) + " kv=" + std::to_string(c.n_kv) + "/" + std::to_string(c.capacity) +
         " d=" + std::to_string(c.head_dim) + " heads=" + std::to_string(c.heads) + "/" + std::to_string(c.kv_heads) +
         " visible=" + std::to_string(c.visible) + " hole=" + std::to_string(c.hole) +
         " max_bias=" + std::to_string(c.max_bias) + " softcap=" + std::to_string(c.softcap) +
         " sinks=" + std::to_string(c.sinks) + " threads=" + std::to_string(c.threads);
}

// Whether both paths share out the work alike, so that they must agree bit for bit.
bool same_route(const CacheAttentionCase& c) { return c.threads == 1 || c.n_kv < 512 || c.n_q > 1; }

using SetUseRef = void (*)(ggml_backend_t, bool);

std::vector<float> attend(const CacheAttentionCase& c, const zelcor::testkit::CpuModule& module, bool reference) {
  const int64_t row = c.head_dim * c.kv_heads;
  const std::vector<float> q = zelcor::testkit::seeded_values(31, static_cast<size_t>(c.head_dim * c.heads * c.n_q));
  const std::vector<float> k = zelcor::testkit::seeded_values(32, static_cast<size_t>(row * c.capacity), 1.5f);
  const std::vector<float> v = zelcor::testkit::seeded_values(33, static_cast<size_t>(row * c.capacity));
  const std::vector<float> sink_logits = zelcor::testkit::seeded_values(34, static_cast<size_t>(c.heads), 2.0f);
  std::vector<ggml_fp16_t> k16(k.size()), v16(v.size());
  for (size_t i = 0; i < k.size(); ++i) k16[i] = ggml_fp32_to_fp16(k[i]);
  for (size_t i = 0; i < v.size(); ++i) v16[i] = ggml_fp32_to_fp16(v[i]);
  std::vector<ggml_fp16_t> mask(static_cast<size_t>(c.n_kv * c.n_q));
  for (int64_t i = 0; i < c.n_q; ++i) {
    for (int64_t j = 0; j < c.n_kv; ++j) {
      const bool shown = j < c.visible + i && (c.hole == 0 || j % c.hole != c.hole - 1);
      mask[static_cast<size_t>(i * c.n_kv + j)] = ggml_fp32_to_fp16(shown ? 0.0f : -INFINITY);
    }
  }

  ggml_backend_t backend = zelcor::testkit::cpu_module_backend_init(module, c.threads);
  EXPECT_NE(backend, nullptr);
  if (backend == nullptr) return {};
  if (reference) {
    auto set_use_ref = reinterpret_cast<SetUseRef>(
        ggml_backend_reg_get_proc_address(module.reg, "ggml_backend_cpu_set_use_ref"));
    EXPECT_NE(set_use_ref, nullptr);
    if (set_use_ref == nullptr) return {};
    set_use_ref(backend, true);
  }
  ggml_init_params params{ggml_tensor_overhead() * 16 + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* tq = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, c.head_dim, c.heads, c.n_q);
  ggml_tensor* tk = ggml_new_tensor_2d(ctx, GGML_TYPE_F16, row, c.capacity);
  ggml_tensor* tv = ggml_new_tensor_2d(ctx, GGML_TYPE_F16, row, c.capacity);
  ggml_tensor* tmask = ggml_new_tensor_2d(ctx, GGML_TYPE_F16, c.n_kv, c.n_q);
  ggml_tensor* tsinks = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, c.heads);
  const size_t es = sizeof(ggml_fp16_t);
  ggml_tensor* keys = ggml_view_3d(ctx, tk, c.head_dim, c.n_kv, c.kv_heads, row * es, c.head_dim * es, 0);
  ggml_tensor* values = ggml_view_3d(ctx, tv, c.head_dim, c.n_kv, c.kv_heads, row * es, c.head_dim * es, 0);
  const float scale = 1.0f / std::sqrt(static_cast<float>(c.head_dim));
  ggml_tensor* out = ggml_flash_attn_ext(ctx, ggml_permute(ctx, tq, 0, 2, 1, 3), keys, values, tmask, scale,
                                         c.max_bias, c.softcap);
  ggml_flash_attn_ext_set_prec(out, GGML_PREC_F32);
  if (c.sinks) ggml_flash_attn_ext_add_sinks(out, tsinks);
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, out);
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  EXPECT_NE(buffer, nullptr);
  ggml_backend_tensor_set(tq, q.data(), 0, ggml_nbytes(tq));
  ggml_backend_tensor_set(tk, k16.data(), 0, ggml_nbytes(tk));
  ggml_backend_tensor_set(tv, v16.data(), 0, ggml_nbytes(tv));
  ggml_backend_tensor_set(tmask, mask.data(), 0, ggml_nbytes(tmask));
  ggml_backend_tensor_set(tsinks, sink_logits.data(), 0, ggml_nbytes(tsinks));
  EXPECT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
  std::vector<float> got(static_cast<size_t>(ggml_nelements(out)));
  ggml_backend_tensor_get(out, got.data(), 0, ggml_nbytes(out));
  ggml_backend_buffer_free(buffer);
  ggml_free(ctx);
  ggml_backend_free(backend);
  return got;
}

void check_case(const CacheAttentionCase& c, const zelcor::testkit::CpuModule& module) {
  SCOPED_TRACE(describe(c));
  const std::vector<float> got = attend(c, module, false);
  const std::vector<float> want = attend(c, module, true);
  ASSERT_EQ(got.size(), want.size());
  ASSERT_FALSE(got.empty());
  float largest = 0.0f;
  for (float x : want) largest = std::max(largest, std::fabs(x));
  int64_t wrong = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const bool ok = same_route(c) ? std::memcmp(&got[i], &want[i], sizeof(float)) == 0
                                  : std::fabs(got[i] - want[i]) <= 2e-2f * largest;
    if (!ok && wrong++ < 5) ADD_FAILURE() << "element " << i << ": " << got[i] << ", reference " << want[i];
  }
  EXPECT_EQ(wrong, 0);
}

TEST(GgmlF16CacheAttentionTest, MatchesTheReferencePath) {
  const CacheAttentionCase cases[] = {
      // a tiny Whisper step's cross attention (1500 frames in a cache of 1536) and self attention
      {1, 1536, 1536, 64, 6, 6, 1500, 0, 0.0f, 0.0f, false, 1},
      {1, 1536, 1536, 64, 6, 6, 1500, 0, 0.0f, 0.0f, false, 4},
      {1, 448, 448, 64, 6, 6, 60, 0, 0.0f, 0.0f, false, 3},
      // blocks of keys cut by the attended range and by hidden keys
      {1, 130, 200, 64, 2, 2, 130, 7, 0.0f, 0.0f, false, 1},
      {1, 700, 700, 64, 2, 2, 650, 3, 0.0f, 0.0f, false, 2},
      // more rows than a group of eight: twelve heads over the split keys, twenty query rows
      {1, 600, 640, 64, 12, 4, 590, 0, 0.0f, 0.0f, false, 1},
      {2, 150, 150, 64, 10, 5, 120, 5, 0.0f, 0.0f, false, 1},
      // several queries over shared key heads of 128; a head size outside the register sizes
      {3, 200, 256, 128, 8, 2, 150, 0, 0.0f, 0.0f, false, 2},
      {2, 90, 90, 192, 2, 1, 90, 0, 0.0f, 0.0f, false, 1},
      // ALiBi slopes with a soft cap, sinks, and a row whose keys are all hidden
      {1, 300, 300, 64, 4, 4, 300, 0, 8.0f, 20.0f, false, 2},
      {1, 100, 100, 64, 4, 4, 100, 0, 0.0f, 0.0f, true, 1},
      {1, 64, 64, 64, 2, 2, 0, 0, 0.0f, 0.0f, false, 1},
  };
  ASSERT_FALSE(zelcor::testkit::runnable_cpu_modules().empty());
  for (const zelcor::testkit::CpuModule& module : zelcor::testkit::runnable_cpu_modules()) {
    SCOPED_TRACE(module.name);
    for (const CacheAttentionCase& c : cases) check_case(c, module);
  }
}

}  // namespace
