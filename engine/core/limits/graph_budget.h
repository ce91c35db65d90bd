#pragma once

#include <cstddef>
#include <cstdint>

// Graph and context sizes computed from a model's own layer counts, so that no file with more layers
// than a fixed budget foresaw can overflow a graph (ggml asserts when a graph or a context is full).
namespace zelcor {

// The nodes of a graph of `fixed` nodes plus `per_layer` nodes for each of `layers` layers (each term
// an upper bound of what the builder adds). Negative layer counts count as none. The counts come
// from loads that bounded them (require_layers), so the sum stays far from overflowing.
size_t graph_nodes_for(int64_t layers, size_t per_layer, size_t fixed);

// The larger of `floor` and graph_nodes_for: a builder keeps its tested fixed budget for the models it
// was sized for and grows it for deeper ones.
size_t graph_nodes_at_least(size_t floor, int64_t layers, size_t per_layer, size_t fixed);

// Bytes a no-alloc ggml context needs for a graph of `nodes` nodes and as many tensor objects.
size_t graph_context_bytes(size_t nodes);

// No layer of the engine's stacks (transformer, conformer, decoder blocks with their views and cache
// writes) adds more than kLayerNodes nodes to a graph, nor the parts around a stack more than
// kStackFixedNodes.
inline constexpr size_t kLayerNodes = 192;
inline constexpr size_t kStackFixedNodes = 1024;

// The nodes of a graph over a stack of `layers` layers: `floor` (a builder's tested fixed budget) or
// more when the layers need them.
size_t stack_graph_nodes(size_t floor, int64_t layers);

// The bytes of the no-alloc context such a graph is built in: `floor` (the builder's tested budget) or
// more when the graph and its tensors need them.
size_t stack_context_bytes(size_t floor, int64_t layers);

// The nodes of the scheduler a run computes its graphs in when none of them covers more than `layers`
// layers: ggml's scheduler hashes a graph's nodes and its leafs (weights and inputs), and each of the
// two stays within the graph's budget, stack_graph_nodes(0, layers).
size_t run_scheduler_nodes(int64_t layers);

}  // namespace zelcor
