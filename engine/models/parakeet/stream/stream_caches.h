#pragma once

#include <cstdint>
#include <vector>

#include "models/parakeet/stream/stream_state.h"

struct zelcor_session;

// The per-layer caches and the position-projection memo of a cache-aware stream.
namespace zelcor::parakeet {

struct ParakeetModel;

// The convolution cache width: conv_context_left, or (conv_kernel - 1) / 2 when either context is
// negative (the convolution's symmetric padding).
int32_t stream_conv_cache_width(const ParakeetHParams& hp);

// Allocates the four caches of every layer on the model's backend (t_cache = att_context_left):
// 0; 1 for a zero size ("parakeet stream init_caches: degenerate sizes (...)"); 7 when the context
// or the buffer cannot be made.
int stream_init_caches(StreamCaches& caches, const ParakeetModel& model);

// Projects the host position table of `length` rows of D through every layer's linear_pos into the
// memo, on the session's scheduler: 0; 8 for a table shorter than that (logged) or a failed
// compute, 7 when a context or an allocation fails. The memo is empty after a failure.
int fill_pos_proj_cache(zelcor_session& session, const ParakeetModel& model, PositionMemo& memo,
                        const std::vector<float>& table, int32_t length);

}  // namespace zelcor::parakeet
