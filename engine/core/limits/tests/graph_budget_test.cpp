#include "core/limits/graph_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/limits/file_value_rules.h"
#include "testkit/cpu_backend.h"

namespace zelcor {
namespace {

// At every depth a load accepts (and a negative count, which counts as none), a graph of the stack's
// budget in a context of its bytes holds as many tensors as the parts around a stack and kLayerNodes
// for each layer make, its input among them (ggml aborts when a graph or its context is full), and
// never holds fewer nodes than the builder's tested floor.
TEST(GraphBudget, EveryDepthHoldsItsStackAndKeepsTheTestedFloor) {
  for (const size_t floor : {size_t{0}, size_t{8192}}) {
    for (int64_t layers = -4; layers <= kMaxModelLayers; ++layers) {
      SCOPED_TRACE("floor " + std::to_string(floor) + ", " + std::to_string(layers) + " layers");
      const size_t nodes = stack_graph_nodes(floor, layers);
      ggml_init_params params{stack_context_bytes(graph_context_bytes(floor), layers), nullptr, true};
      ggml_context* ctx = ggml_init(params);
      ASSERT_NE(ctx, nullptr);
      ggml_cgraph* graph = ggml_new_graph_custom(ctx, nodes, false);
      ggml_tensor* x = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 8);
      ggml_set_input(x);
      const int64_t stack =
          static_cast<int64_t>(kStackFixedNodes) + std::max<int64_t>(layers, 0) * kLayerNodes;
      for (int64_t i = 1; i < stack; ++i) x = ggml_scale(ctx, x, 0.5f);
      ggml_build_forward_expand(graph, x);
      EXPECT_EQ(ggml_graph_n_nodes(graph), stack - 1);
      EXPECT_GE(ggml_graph_size(graph), static_cast<int>(floor));
      ggml_free(ctx);
    }
  }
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
