#pragma once

#include <cstdint>

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::granite_nar {

// Decoder positions a run may fill: the session's n_ctx when it is given and smaller, else
// max_position_embeddings.
int32_t context_limit(int32_t n_ctx, int32_t max_position_embeddings);

// Recognises one utterance of mono samples at the model's rate in one decoder pass over the audio and
// the first pass of the BPE CTC head; the run params are not consulted.
int run(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);

}  // namespace zelcor::granite_nar
