#include "core/limits/graph_budget.h"

#include <gtest/gtest.h>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/limits/file_value_rules.h"
#include "testkit/cpu_backend.h"

namespace zelcor {
namespace {

TEST(GraphBudget, NodesGrowWithTheLayersAndKeepTheTestedFloor) {
  EXPECT_EQ(graph_nodes_for(0, 100, 50), 50u);
  EXPECT_EQ(graph_nodes_for(-4, 100, 50), 50u);
  EXPECT_EQ(graph_nodes_for(12, 100, 50), 1250u);
  EXPECT_EQ(graph_nodes_at_least(8192, 12, 100, 50), 8192u);
  EXPECT_EQ(graph_nodes_at_least(8192, 200, 100, 50), 20050u);
  EXPECT_EQ(stack_graph_nodes(8192, 2), 8192u);
  EXPECT_EQ(stack_graph_nodes(8192, 100), kStackFixedNodes + 100 * kLayerNodes);
  EXPECT_EQ(stack_context_bytes(size_t{16} << 20, 2), size_t{16} << 20);
  EXPECT_GT(stack_context_bytes(size_t{1} << 20, kMaxModelLayers), size_t{1} << 20);
}

// A scheduler made for a stack's layers takes the graph over them filled to its budget, with a
// leaf for each node (ggml's scheduler aborts on a graph whose nodes and leafs outgrow it), at a
// small depth and at the deepest a load accepts; the scheduler is sized from the depth.
TEST(GraphBudget, ARunSchedulerTakesAFullGraphOfItsDepth) {
  EXPECT_LT(run_scheduler_nodes(2), run_scheduler_nodes(kMaxModelLayers));
  ggml_backend_t backend = testkit::cpu_backend_init(1);
  ASSERT_NE(backend, nullptr);
  for (const int64_t layers : {int64_t{1}, kMaxModelLayers}) {
    SCOPED_TRACE(layers);
    const size_t nodes = stack_graph_nodes(0, layers);
    ggml_init_params params{2 * stack_context_bytes(0, layers), nullptr, true};
    ggml_context* ctx = ggml_init(params);
    ASSERT_NE(ctx, nullptr);
    ggml_cgraph* graph = ggml_new_graph_custom(ctx, nodes, false);
    ggml_tensor* x = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 8);
    ggml_set_input(x);
    for (size_t i = 0; i + 1 < nodes; ++i) {
      ggml_tensor* leaf = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 8);
      ggml_set_input(leaf);
      x = ggml_add(ctx, x, leaf);
    }
    ggml_build_forward_expand(graph, x);
    ggml_backend_sched_t sched =
        ggml_backend_sched_new(&backend, nullptr, 1, run_scheduler_nodes(layers), false, true);
    ASSERT_NE(sched, nullptr);
    EXPECT_TRUE(ggml_backend_sched_alloc_graph(sched, graph));
    ggml_backend_sched_free(sched);
    ggml_free(ctx);
  }
  ggml_backend_free(backend);
}

// A graph of the deepest stack a load accepts, filled to its budget, fits the context the budget
// sizes (ggml would abort on a full context or graph).
TEST(GraphBudget, TheDeepestAcceptedStackFitsItsGraphAndContext) {
  const size_t nodes = stack_graph_nodes(0, kMaxModelLayers);
  ggml_init_params params{stack_context_bytes(0, kMaxModelLayers), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ASSERT_NE(ctx, nullptr);
  ggml_cgraph* graph = ggml_new_graph_custom(ctx, nodes, false);
  ggml_tensor* x = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 8);
  ggml_set_input(x);
  for (size_t i = 0; i < nodes - 1; ++i) x = ggml_scale(ctx, x, 0.5f);
  ggml_build_forward_expand(graph, x);
  EXPECT_EQ(static_cast<size_t>(ggml_graph_n_nodes(graph)), nodes - 1);
  ggml_free(ctx);
}

}  // namespace
}  // namespace zelcor
