#pragma once

#include <cstddef>

#include "core/lm/decoder_weights.h"

// Graph and context budgets of the causal decoder's graphs, computed from the decoder's layer count so
// that every depth a load accepts fits (a full graph or context stops ggml).
namespace zelcor {

// The nodes of a graph over `w`'s layers (stack_graph_nodes).
size_t decoder_graph_nodes(const DecoderWeights& w);

// `floor` bytes, or more when a graph over `w`'s layers needs them (stack_context_bytes).
size_t decoder_context_bytes(const DecoderWeights& w, size_t floor);

}  // namespace zelcor
