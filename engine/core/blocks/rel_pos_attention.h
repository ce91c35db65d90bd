#pragma once

#include "core/blocks/conformer_params.h"

namespace zelcor::conformer {

// Multi-head self-attention with Transformer-XL relative positions.
// kv_in [D, T_kv, B] gives keys and values unless `k` and `v` ([D, T_kv, B]) are given; queries
// come from `q_in` [D, T_q, B], or from kv_in when null. pos_emb [D, P] holds the position rows:
// for query i and key j row (T_q - 1 - i) + j, covering offsets +(T_kv - 1) down to -(T_q - 1) of
// the query relative to the key; with a limited context of L, R frames, P = L + R + 1 rows for the
// key offsets -L .. +R. Returns [D, T_q, B], or null (with a message on standard error) when the
// position rows do not fit.
ggml_tensor* rel_pos_mhsa(ggml_context* ctx, ggml_tensor* kv_in, ggml_tensor* pos_emb,
                          const ConformerWeights& w, const ConformerOptions& o, ggml_tensor* q_in,
                          ggml_tensor* k, ggml_tensor* v);

}  // namespace zelcor::conformer
