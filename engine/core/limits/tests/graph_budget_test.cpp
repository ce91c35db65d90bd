#include "core/limits/graph_budget.h"

#include <gtest/gtest.h>

#include <ggml.h>

#include "core/encdec/enc_dec_session.h"
#include "core/limits/file_value_rules.h"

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

// The run's scheduler holds kEncDecSchedulerNodes nodes: the deepest stack a load accepts fits it.
TEST(GraphBudget, TheDeepestAcceptedStackFitsTheRunScheduler) {
  EXPECT_LE(stack_graph_nodes(0, kMaxModelLayers), kEncDecSchedulerNodes);
  EXPECT_LE(stack_graph_nodes(kEncDecSchedulerNodes, kMaxModelLayers), kEncDecSchedulerNodes);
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
