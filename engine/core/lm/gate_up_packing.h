#pragma once

#include <cstdint>
#include <vector>

#include "core/lm/graph_ctx.h"
#include "zelcor.h"

struct ggml_backend;
struct ggml_tensor;

namespace zelcor {

// One feed-forward's gate and up projections and where the packed weight is stored.
struct GateUpEntry {
  ggml_tensor* gate = nullptr;  // hidden x intermediate
  ggml_tensor* up = nullptr;    // hidden x intermediate, same type as gate
  ggml_tensor** packed = nullptr;
};

// Packs each gate and up pair into one hidden x 2*intermediate weight (gate rows first), all in
// one backend buffer owned by `holder`. `name` prefixes messages. Tensors of the file that cannot be
// packed (a gate and up of different types or sizes) give 4, missing arguments 1. On a failure after
// the context was made, `holder` keeps what was made; the caller releases it.
zelcor_status pack_gate_up(ggml_backend* backend, int32_t hidden, int32_t intermediate,
                           const std::vector<GateUpEntry>& entries, GraphCtx& holder, const char* name);

}  // namespace zelcor
