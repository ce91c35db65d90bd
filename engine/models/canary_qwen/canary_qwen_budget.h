#pragma once

#include <cstdint>

#include "core/lm/generation_budget.h"

// How much of the decoder's context a run may use; what it may generate after its prompt is the
// core's generation_budget.
namespace zelcor::canary_qwen {

// The session's n_ctx when it lies in 1 .. max_position_embeddings - 1, else max_position_embeddings.
int32_t context_limit(int32_t session_n_ctx, int32_t max_position_embeddings);

// Whether a prompt of t_prompt tokens leaves kGenerationFloor tokens of room in the context.
bool prompt_fits(int32_t t_prompt, int32_t context);

}  // namespace zelcor::canary_qwen
