#pragma once

#include <cstdint>

#include "models/moss/moss_hparams.h"

// The context a run may use and the room it gives the transcript.
namespace zelcor::moss {

// The session's n_ctx when above 0, capped at max_position_embeddings; else that maximum.
int32_t context_limit(int32_t session_n_ctx, const MossHparams& hp);

// Whether a prompt leaves the generation reserve free in the context.
bool prompt_fits(int32_t t_prompt, int32_t context);

// Tokens the transcript may take: max(2 x audio tokens, 128) + 128, capped at what the context
// leaves after the prompt, at least 0.
int32_t generation_budget(int32_t t_enc, int32_t context, int32_t t_prompt);

// Cache positions per utterance of a batched run: the smallest power of two of at least 1024 that
// holds `needed`, capped at the context.
int32_t batch_window(int32_t needed, int32_t context);

}  // namespace zelcor::moss
