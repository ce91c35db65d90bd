#pragma once

#include <cstddef>

#include "core/lm/decoder_weights.h"

// Graph and context budgets of the causal decoder's graphs, grown with the decoder's layer count so
// that a deeper stack than the fixed budgets foresaw still fits (a full graph or context stops ggml).
namespace zelcor {

// `floor` nodes, or more when `w`'s layers need them (stack_graph_nodes).
size_t decoder_graph_nodes(const DecoderWeights& w, size_t floor);

// `floor` bytes, or more when a graph over `w`'s layers needs them (stack_context_bytes).
size_t decoder_context_bytes(const DecoderWeights& w, size_t floor);

}  // namespace zelcor
