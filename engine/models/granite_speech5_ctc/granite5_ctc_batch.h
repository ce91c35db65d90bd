#pragma once

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::granite5_ctc {

// Recognises a batch in one encoder graph over the zero-padded features; when any utterance's
// features fail, or the batched encoder does, every utterance runs alone.
int run_batch(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params);

}  // namespace zelcor::granite5_ctc
