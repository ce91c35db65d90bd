// The run's CPU thread pool: graphs computed with it give what one thread gives, the backend
// computes on its own again once the pool is gone (a pool left behind would be used after it was
// freed), and no pool is made where none is wanted.
#include <gtest/gtest.h>

#include <vector>

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include "core/backend/run_thread_pool.h"
#include "core/batch/thread_rules.h"
#include "testkit/cpu_backend.h"
#include "testkit/gguf_fixture.h"

namespace zelcor {
namespace {

constexpr int64_t kRows = 96, kDepth = 64;

// A product of a 96 x 64 matrix with a vector, plus a softmax, on a CPU scheduler.
class PooledGraph {
 public:
  PooledGraph() {
    backend_ = testkit::cpu_backend_init(1);
    ggml_init_params params{ggml_tensor_overhead() * 16 + ggml_graph_overhead(), nullptr, true};
    ctx_ = ggml_init(params);
    w_ = ggml_new_tensor_2d(ctx_, GGML_TYPE_F32, kDepth, kRows);
    x_ = ggml_new_tensor_1d(ctx_, GGML_TYPE_F32, kDepth);
    ggml_set_input(w_);
    ggml_set_input(x_);
    out_ = ggml_soft_max(ctx_, ggml_mul_mat(ctx_, w_, x_));
    ggml_set_output(out_);
    graph_ = ggml_new_graph(ctx_);
    ggml_build_forward_expand(graph_, out_);
    ggml_backend_t backends[] = {backend_};
    sched_ = ggml_backend_sched_new(backends, nullptr, 1, 64, false, true);
  }
  ~PooledGraph() {
    ggml_backend_sched_free(sched_);
    ggml_free(ctx_);
    ggml_backend_free(backend_);
  }

  ggml_backend_sched_t sched() const { return sched_; }
  std::vector<float> compute(int n_threads) {
    set_backend_n_threads(sched_, n_threads);
    ggml_backend_sched_reset(sched_);
    EXPECT_TRUE(ggml_backend_sched_alloc_graph(sched_, graph_));
    const std::vector<float> w = testkit::seeded_values(5, kRows * kDepth, 0.5f);
    const std::vector<float> x = testkit::seeded_values(6, kDepth, 1.0f);
    ggml_backend_tensor_set(w_, w.data(), 0, ggml_nbytes(w_));
    ggml_backend_tensor_set(x_, x.data(), 0, ggml_nbytes(x_));
    EXPECT_EQ(ggml_backend_sched_graph_compute(sched_, graph_), GGML_STATUS_SUCCESS);
    std::vector<float> out(kRows);
    ggml_backend_tensor_get(out_, out.data(), 0, ggml_nbytes(out_));
    return out;
  }

 private:
  ggml_backend_t backend_ = nullptr;
  ggml_context* ctx_ = nullptr;
  ggml_tensor *w_ = nullptr, *x_ = nullptr, *out_ = nullptr;
  ggml_cgraph* graph_ = nullptr;
  ggml_backend_sched_t sched_ = nullptr;
};

TEST(RunThreadPool, PooledComputesMatchOneThreadAndOutliveNoPool) {
  PooledGraph g;
  ASSERT_NE(g.sched(), nullptr);
  const std::vector<float> single = g.compute(1);
  {
    const RunThreadPool pool(g.sched(), 4);
    ASSERT_TRUE(pool.active());
    for (int i = 0; i < 3; ++i) {
      const std::vector<float> pooled = g.compute(4);
      for (int64_t r = 0; r < kRows; ++r) EXPECT_NEAR(pooled[r], single[r], 1e-6f) << "row " << r;
    }
  }
  const std::vector<float> after = g.compute(4);
  for (int64_t r = 0; r < kRows; ++r) EXPECT_NEAR(after[r], single[r], 1e-6f) << "row " << r;
}

TEST(RunThreadPool, NoPoolForOneThreadOrNoScheduler) {
  PooledGraph g;
  EXPECT_FALSE(RunThreadPool(g.sched(), 1).active());
  EXPECT_FALSE(RunThreadPool(nullptr, 4).active());
}

}  // namespace
}  // namespace zelcor
