#pragma once

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::moonshine_streaming {

// Recognises n buffers. On CPU and accelerator placements, for one buffer or while tensors are
// dumped, each runs alone (run); on GPU placements they are encoded one by one and decoded together
// up to the position cap, an utterance that cannot be encoded getting an item of status 1 (17 when
// it is longer than the model covers). Batched items carry no token records.
int run_batch(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params);

}  // namespace zelcor::moonshine_streaming
