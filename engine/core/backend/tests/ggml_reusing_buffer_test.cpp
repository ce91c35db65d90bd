// The host buffer type that keeps the memory of freed buffers for the next one that fits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include "testkit/cpu_backend.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

class ReusingBufferTypeTest : public ::testing::Test {
 protected:
  void SetUp() override { type_ = ggml_backend_cpu_reusing_buffer_type_new(); }
  void TearDown() override { ggml_backend_cpu_reusing_buffer_type_free(type_); }

  ggml_backend_buffer_t alloc(size_t size) { return ggml_backend_buft_alloc_buffer(type_, size); }

  ggml_backend_buffer_type_t type_ = nullptr;
};

TEST_F(ReusingBufferTypeTest, AFreedBlockGoesToTheNextBufferThatFits) {
  struct Case {
    size_t first;
    size_t second;
  };
  // small blocks, and blocks large enough for huge pages
  const Case cases[] = {{4096, 4096}, {100000, 1000}, {3 * kMiB, 3 * kMiB}, {5 * kMiB + 17, 4 * kMiB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    ggml_backend_buffer_t first = alloc(c.first);
    ASSERT_NE(first, nullptr);
    void* base = ggml_backend_buffer_get_base(first);
    std::memset(base, 0x5a, c.first);
    ggml_backend_buffer_free(first);
    ggml_backend_buffer_t second = alloc(c.second);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ggml_backend_buffer_get_base(second), base);
    EXPECT_EQ(ggml_backend_buffer_get_size(second), c.second);
    ggml_backend_buffer_free(second);
  }
}

TEST_F(ReusingBufferTypeTest, LiveBuffersNeverShareMemoryAndALargerRequestGetsRoomForAllOfIt) {
  ggml_backend_buffer_t a = alloc(64 * 1024);
  ggml_backend_buffer_t b = alloc(64 * 1024);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  auto* pa = static_cast<uint8_t*>(ggml_backend_buffer_get_base(a));
  auto* pb = static_cast<uint8_t*>(ggml_backend_buffer_get_base(b));
  EXPECT_TRUE(pa + 64 * 1024 <= pb || pb + 64 * 1024 <= pa);
  ggml_backend_buffer_free(a);
  ggml_backend_buffer_free(b);

  // Neither freed block holds this request; the whole of the new one is writable and readable.
  const size_t large = 3 * kMiB + 5;
  ggml_backend_buffer_t big = alloc(large);
  ASSERT_NE(big, nullptr);
  auto* p = static_cast<uint8_t*>(ggml_backend_buffer_get_base(big));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (2 * kMiB), 0u) << "huge-page block alignment";
  std::memset(p, 0xa5, large);
  EXPECT_EQ(p[0], 0xa5);
  EXPECT_EQ(p[large - 1], 0xa5);
  ggml_backend_buffer_free(big);
}

// A scheduler made and freed per computation, as the engine's sessions do, finds the same memory each
// time, and the graph computes the same values from it.
TEST_F(ReusingBufferTypeTest, ASchedulerMadeAnewForEveryRunComputesFromTheSameMemory) {
  ggml_backend_t backend = zelcor::testkit::cpu_backend_init();
  ASSERT_NE(backend, nullptr);
  ggml_init_params wp{ggml_tensor_overhead() * 4, nullptr, true};
  ggml_context* weights = ggml_init(wp);
  ggml_tensor* w = ggml_new_tensor_2d(weights, GGML_TYPE_F32, 64, 48);
  ggml_backend_buffer_t weight_buffer = ggml_backend_alloc_ctx_tensors(weights, backend);
  ASSERT_NE(weight_buffer, nullptr);
  std::vector<float> wv(64 * 48);
  for (size_t i = 0; i < wv.size(); ++i) wv[i] = static_cast<float>(i % 7) - 3.0f;
  ggml_backend_tensor_set(w, wv.data(), 0, ggml_nbytes(w));

  void* first_base = nullptr;
  std::vector<float> first_values;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ggml_init_params cp{ggml_tensor_overhead() * 16 + ggml_graph_overhead(), nullptr, true};
    ggml_context* ctx = ggml_init(cp);
    ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 64, 300);
    ggml_set_input(x);
    ggml_tensor* y = ggml_soft_max(ctx, ggml_mul_mat(ctx, w, ggml_relu(ctx, x)));
    ggml_set_output(y);
    ggml_cgraph* graph = ggml_new_graph(ctx);
    ggml_build_forward_expand(graph, y);

    ggml_backend_buffer_type_t types[] = {type_};
    ggml_backend_sched_t sched = ggml_backend_sched_new(&backend, types, 1, 64, false, true);
    ASSERT_NE(sched, nullptr);
    ASSERT_TRUE(ggml_backend_sched_alloc_graph(sched, graph));
    ASSERT_NE(x->buffer, nullptr);
    EXPECT_EQ(ggml_backend_buffer_get_type(x->buffer), type_);
    std::vector<float> xv(64 * 300);
    for (size_t i = 0; i < xv.size(); ++i) xv[i] = static_cast<float>((i * 13) % 11) * 0.1f - 0.4f;
    ggml_backend_tensor_set(x, xv.data(), 0, ggml_nbytes(x));
    ASSERT_EQ(ggml_backend_sched_graph_compute(sched, graph), GGML_STATUS_SUCCESS);
    std::vector<float> values(static_cast<size_t>(ggml_nelements(y)));
    ggml_backend_tensor_get(y, values.data(), 0, ggml_nbytes(y));
    void* base = ggml_backend_buffer_get_base(x->buffer);
    if (run == 0) {
      first_base = base;
      first_values = values;
    } else {
      EXPECT_EQ(base, first_base);
      EXPECT_EQ(values, first_values);
    }
    ggml_backend_sched_free(sched);
    ggml_free(ctx);
  }
  ggml_backend_buffer_free(weight_buffer);
  ggml_free(weights);
  ggml_backend_free(backend);
}

}  // namespace
