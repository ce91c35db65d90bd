#include "core/limits/graph_budget.h"

#include <algorithm>

#include <ggml.h>

namespace zelcor {

size_t graph_nodes_for(int64_t layers, size_t per_layer, size_t fixed) {
  return fixed + per_layer * static_cast<size_t>(std::max<int64_t>(layers, 0));
}

size_t graph_nodes_at_least(size_t floor, int64_t layers, size_t per_layer, size_t fixed) {
  return std::max(floor, graph_nodes_for(layers, per_layer, fixed));
}

size_t stack_graph_nodes(size_t floor, int64_t layers) {
  return graph_nodes_at_least(floor, layers, kLayerNodes, kStackFixedNodes);
}

size_t stack_context_bytes(size_t floor, int64_t layers) {
  return std::max(floor, graph_context_bytes(graph_nodes_for(layers, kLayerNodes, kStackFixedNodes)));
}

size_t run_scheduler_nodes(int64_t layers) { return 2 * stack_graph_nodes(0, layers); }

size_t graph_context_bytes(size_t nodes) {
  return ggml_tensor_overhead() * nodes + ggml_graph_overhead_custom(nodes, false);
}

}  // namespace zelcor
