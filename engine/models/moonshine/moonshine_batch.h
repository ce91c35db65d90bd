#pragma once

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::moonshine {

// Recognises n buffers. On CPU and accelerator placements, for one buffer or while tensors are
// dumped, each runs alone (run_moonshine); on GPU placements they are encoded one by one and decoded
// together, an utterance that cannot be encoded getting an item of status 1.
int run_moonshine_batch(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
                        const zelcor_run_params* params);

}  // namespace zelcor::moonshine
