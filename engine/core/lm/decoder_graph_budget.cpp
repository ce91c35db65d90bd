#include "core/lm/decoder_graph_budget.h"

#include "core/limits/graph_budget.h"

namespace zelcor {

size_t decoder_graph_nodes(const DecoderWeights& w) {
  return stack_graph_nodes(0, static_cast<int64_t>(w.layers.size()));
}

size_t decoder_context_bytes(const DecoderWeights& w, size_t floor) {
  return stack_context_bytes(floor, static_cast<int64_t>(w.layers.size()));
}

}  // namespace zelcor
