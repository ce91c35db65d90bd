#include "core/lm/kv_cache.h"

#include <ggml-backend.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/lm/graph_ctx.h"
#include "decoder_test_support.h"
#include "testkit/cpu_backend.h"
#include "zelcor.h"

namespace {

using zelcor::lm_test::g_log_lines;
using zelcor::lm_test::record_log_line;

class KvCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backend first: loading the CPU module logs lines of its own.
    backend_ = zelcor::testkit::cpu_backend_init();
    ASSERT_NE(backend_, nullptr);
    g_log_lines.clear();
    zelcor_log_set(&record_log_line, nullptr);
  }
  void TearDown() override {
    cache_.release();
    ggml_backend_free(backend_);
    zelcor_log_set(nullptr, nullptr);
    unsetenv("ZELCOR_PREFILL_CHUNK");
  }
  ggml_backend_t backend_ = nullptr;
  zelcor::KvCache cache_;
};

TEST(RoundKvCapacity, Table) {
  struct Case {
    int32_t needed, limit, expected;
  };
  for (const Case& c :
       {Case{1, 8192, 1024}, Case{1025, 8192, 2048}, Case{4096, 8192, 4096}, Case{4097, 8192, 8192},
        Case{9000, 10000, 10000}, Case{100, 512, 512}, Case{100, 0, 0}, Case{100, -3, 0}}) {
    EXPECT_EQ(zelcor::round_kv_capacity(c.needed, c.limit), c.expected) << c.needed << " " << c.limit;
  }
}

TEST_F(KvCacheTest, PrefillMaskRowsAndRefusedGeometries) {
  std::vector<uint16_t> mask(8);
  ASSERT_TRUE(zelcor::causal_lm::prefill_mask(mask.data(), 4, 2, 1));
  const float inf = INFINITY;
  const std::vector<float> expected{0, 0, -inf, -inf, 0, 0, 0, -inf};
  for (size_t i = 0; i < mask.size(); ++i) EXPECT_EQ(ggml_fp16_to_fp32(mask[i]), expected[i]) << i;

  struct Bad {
    bool null;
    int32_t max_n_kv, t_chunk, n_past;
  };
  std::vector<uint16_t> big(64);
  for (const Bad& b : {Bad{false, 4, 3, 2}, Bad{true, 4, 1, 0}, Bad{false, 0, 1, 0}, Bad{false, 4, 0, 0},
                       Bad{false, 4, 1, -1}}) {
    g_log_lines.clear();
    EXPECT_FALSE(
        zelcor::causal_lm::prefill_mask(b.null ? nullptr : big.data(), b.max_n_kv, b.t_chunk, b.n_past));
    ASSERT_EQ(g_log_lines.size(), 1u);
    EXPECT_EQ(g_log_lines[0], "causal_lm prefill mask: bad geometry (max_n_kv=" + std::to_string(b.max_n_kv) +
                              " T_chunk=" + std::to_string(b.t_chunk) +
                              " n_past=" + std::to_string(b.n_past) + ")");
  }
}

TEST_F(KvCacheTest, PrefillChunkSizeFromTheEnvironment) {
  struct Case {
    const char* value;
    int32_t expected;
    bool warns;
  };
  EXPECT_EQ(zelcor::prefill_chunk_size(), 2048);
  for (const Case& c :
       {Case{"512", 512, false}, Case{"1", 1, false}, Case{"32768", 32768, false}, Case{"0", 2048, true},
        Case{"-5", 2048, true}, Case{"40000", 2048, true}, Case{"abc", 2048, true}, Case{"", 2048, false}}) {
    g_log_lines.clear();
    setenv("ZELCOR_PREFILL_CHUNK", c.value, 1);
    EXPECT_EQ(zelcor::prefill_chunk_size(), c.expected) << c.value;
    if (c.warns) {
      ASSERT_EQ(g_log_lines.size(), 1u) << c.value;
      EXPECT_EQ(g_log_lines[0],
                std::string("ZELCOR_PREFILL_CHUNK=") + c.value + " out of range (1..32768) — using 2048");
    } else {
      EXPECT_TRUE(g_log_lines.empty()) << c.value;
    }
  }
}

TEST_F(KvCacheTest, InitAllocatesZeroedNamedTensorsAndRefusesOtherTypes) {
  ASSERT_TRUE(zelcor::causal_lm::kv_init(cache_, backend_, 16, 4, 2, 3, 1));
  EXPECT_EQ(ggml_nelements(cache_.k), 16 * 4 * 2 * 3);
  EXPECT_EQ(cache_.k->type, GGML_TYPE_F16);
  EXPECT_STREQ(ggml_get_name(cache_.k), "kv_self_k");
  EXPECT_STREQ(ggml_get_name(cache_.v), "kv_self_v");
  EXPECT_EQ(cache_.n_seq, 1);
  std::vector<uint16_t> data(ggml_nelements(cache_.v), 1);
  ggml_backend_tensor_get(cache_.v, data.data(), 0, ggml_nbytes(cache_.v));
  for (uint16_t value : data) ASSERT_EQ(value, 0);

  // A second init replaces the first cache with one of the new size.
  ASSERT_TRUE(zelcor::causal_lm::kv_init_batched(cache_, backend_, 8, 4, 2, 3, 2, 0));
  EXPECT_EQ(ggml_nelements(cache_.k), 8 * 4 * 2 * 3 * 2);
  EXPECT_STREQ(ggml_get_name(cache_.k), "kv_self_k_batched");
  EXPECT_EQ(cache_.n_seq, 2);

  zelcor::KvCache other;
  EXPECT_FALSE(zelcor::causal_lm::kv_init(other, backend_, 8, 4, 2, 1, 8));
  EXPECT_FALSE(zelcor::causal_lm::kv_init_batched(other, backend_, 8, 4, 2, 1, 3, 2));
  ASSERT_EQ(g_log_lines.size(), 2u);
  EXPECT_EQ(g_log_lines[0], "causal_lm kv_init: unsupported kv_type=8");
  EXPECT_EQ(g_log_lines[1], "causal_lm kv_init_batched: unsupported kv_type=2");
  EXPECT_EQ(other.k, nullptr);
}

TEST_F(KvCacheTest, ReserveKeepsFilledPositionsOfEveryLayer) {
  constexpr int64_t kRow = 2 * 3;
  constexpr int32_t kLayers = 2;
  ASSERT_TRUE(zelcor::causal_lm::kv_init(cache_, backend_, 1024, 2, 3, kLayers, 0));
  const int64_t n = ggml_nelements(cache_.k);
  std::vector<float> k(n), v(n);
  for (int64_t i = 0; i < n; ++i) {
    k[i] = static_cast<float>(i + 1);
    v[i] = -static_cast<float>(i + 1);
  }
  ggml_backend_tensor_set(cache_.k, k.data(), 0, n * sizeof(float));
  ggml_backend_tensor_set(cache_.v, v.data(), 0, n * sizeof(float));
  cache_.n_filled = 700;
  cache_.n_aux = 5;

  ASSERT_TRUE(zelcor::causal_lm::kv_reserve(cache_, backend_, 2048, 2, 3, kLayers));
  EXPECT_EQ(cache_.n_ctx, 2048);
  EXPECT_EQ(cache_.n_filled, 700);
  EXPECT_EQ(cache_.n_aux, 5);
  const int64_t m = ggml_nelements(cache_.k);
  ASSERT_EQ(m, 2048 * kRow * kLayers);
  std::vector<float> k2(m), v2(m);
  ggml_backend_tensor_get(cache_.k, k2.data(), 0, m * sizeof(float));
  ggml_backend_tensor_get(cache_.v, v2.data(), 0, m * sizeof(float));
  for (int32_t l = 0; l < kLayers; ++l) {
    for (int64_t p = 0; p < 2048; ++p) {
      for (int64_t r = 0; r < kRow; ++r) {
        const int64_t at = (l * 2048 + p) * kRow + r;
        const float want = p < 700 ? static_cast<float>((l * 1024 + p) * kRow + r + 1) : 0.0f;
        ASSERT_EQ(k2[at], want) << l << " " << p << " " << r;
        ASSERT_EQ(v2[at], -want) << l << " " << p << " " << r;
      }
    }
  }
}

TEST_F(KvCacheTest, ReserveRefusesBatchedNoGrowthAndOtherGeometry) {
  ASSERT_TRUE(zelcor::causal_lm::kv_init_batched(cache_, backend_, 64, 2, 2, 1, 2, 0));
  ggml_tensor* before = cache_.k;
  EXPECT_FALSE(zelcor::causal_lm::kv_reserve(cache_, backend_, 128, 2, 2, 1));
  EXPECT_EQ(cache_.k, before);

  ASSERT_TRUE(zelcor::causal_lm::kv_init(cache_, backend_, 64, 2, 2, 1, 0));
  before = cache_.k;
  EXPECT_FALSE(zelcor::causal_lm::kv_reserve(cache_, backend_, 64, 2, 2, 1));
  EXPECT_FALSE(zelcor::causal_lm::kv_reserve(cache_, backend_, 32, 2, 2, 1));
  EXPECT_FALSE(zelcor::causal_lm::kv_reserve(cache_, backend_, 128, 4, 2, 1));
  EXPECT_FALSE(zelcor::causal_lm::kv_reserve(cache_, backend_, 128, 2, 2, 3));
  EXPECT_EQ(cache_.k, before);
  EXPECT_EQ(cache_.n_ctx, 64);

  zelcor::KvCache empty;
  EXPECT_FALSE(zelcor::causal_lm::kv_reserve(empty, backend_, 128, 2, 2, 1));
}

TEST_F(KvCacheTest, ReleaseClearsAndGraphCtxReleaseOfEmptyDoesNothing) {
  ASSERT_TRUE(zelcor::causal_lm::kv_init(cache_, backend_, 8, 2, 2, 1, 0));
  cache_.n_filled = 3;
  cache_.release();
  EXPECT_EQ(cache_.k, nullptr);
  EXPECT_EQ(cache_.buffer, nullptr);
  EXPECT_EQ(cache_.n_ctx, 0);
  EXPECT_EQ(cache_.n_filled, 0);
  zelcor::GraphCtx holder;
  holder.release();
  EXPECT_EQ(holder.ctx, nullptr);
}

}  // namespace
