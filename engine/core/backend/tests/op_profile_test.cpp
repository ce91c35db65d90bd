// The per-operation profile: node-by-node collection through the scheduler's evaluation callback,
// its removal with the scope, and the report's order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include "core/backend/op_profile.h"
#include "testkit/cpu_backend.h"
#include "testkit/loaded_model.h"

namespace zelcor {
namespace {

// Two additions and one multiplication over four values, computed on a CPU scheduler.
class ProfiledGraph {
 public:
  ProfiledGraph() {
    backend_ = testkit::cpu_backend_init(1);
    ggml_init_params params{ggml_tensor_overhead() * 16 + ggml_graph_overhead(), nullptr, true};
    ctx_ = ggml_init(params);
    a_ = ggml_new_tensor_1d(ctx_, GGML_TYPE_F32, 4);
    ggml_set_input(a_);
    ggml_tensor* out = ggml_add(ctx_, ggml_mul(ctx_, ggml_add(ctx_, a_, a_), a_), a_);
    ggml_set_output(out);
    graph_ = ggml_new_graph(ctx_);
    ggml_build_forward_expand(graph_, out);
    ggml_backend_t backends[] = {backend_};
    sched_ = ggml_backend_sched_new(backends, nullptr, 1, 64, false, true);
  }
  ~ProfiledGraph() {
    ggml_backend_sched_free(sched_);
    ggml_free(ctx_);
    ggml_backend_free(backend_);
  }

  ggml_backend_sched_t sched() const { return sched_; }
  void compute() {
    ggml_backend_sched_reset(sched_);
    ASSERT_TRUE(ggml_backend_sched_alloc_graph(sched_, graph_));
    const std::vector<float> values = {1, 2, 3, 4};
    ggml_backend_tensor_set(a_, values.data(), 0, sizeof(float) * values.size());
    ASSERT_EQ(ggml_backend_sched_graph_compute(sched_, graph_), GGML_STATUS_SUCCESS);
  }

 private:
  ggml_backend_t backend_ = nullptr;
  ggml_context* ctx_ = nullptr;
  ggml_tensor* a_ = nullptr;
  ggml_cgraph* graph_ = nullptr;
  ggml_backend_sched_t sched_ = nullptr;
};

TEST(OpProfile, CountsEveryNodeUntilTheScopeEnds) {
  ProfiledGraph g;
  ASSERT_NE(g.sched(), nullptr);
  OpProfile first, second;
  {
    ScopedOpProfile scope(g.sched(), first);
    g.compute();
    scope.switch_to(second);
    g.compute();
    g.compute();
  }
  g.compute();  // no callback any more
  EXPECT_EQ(first.counts[GGML_OP_ADD], 2);
  EXPECT_EQ(first.counts[GGML_OP_MUL], 1);
  EXPECT_EQ(second.counts[GGML_OP_ADD], 4);
  EXPECT_EQ(second.counts[GGML_OP_MUL], 2);
  for (int op = 0; op < kProfiledOps; ++op) {
    if (op == GGML_OP_ADD || op == GGML_OP_MUL) continue;
    EXPECT_EQ(first.counts[static_cast<size_t>(op)], 0) << ggml_op_name(static_cast<ggml_op>(op));
    EXPECT_EQ(first.us[static_cast<size_t>(op)], 0);
  }
}

TEST(OpProfile, ReportListsOperationsByTimeUntilTheFirstWithout) {
  OpProfile p;
  p.us[GGML_OP_MUL] = 1000;
  p.counts[GGML_OP_MUL] = 3;
  p.us[GGML_OP_ADD] = 3000;
  p.counts[GGML_OP_ADD] = 2;
  p.counts[GGML_OP_SOFT_MAX] = 5;  // counted without time: not listed
  testkit::LogCapture log;
  report_op_profile("DECODE", p);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[profile] DECODE per-op wall (node-by-node) total=4.00 ms:");
  EXPECT_EQ(lines[1], "[profile]   ADD                      3.00 ms   75.0%  x2");
  EXPECT_EQ(lines[2], "[profile]   MUL                      1.00 ms   25.0%  x3");
}

}  // namespace
}  // namespace zelcor
