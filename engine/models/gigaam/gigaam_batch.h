#pragma once

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::gigaam {

// Recognises `n` utterances in one encoder graph over the zero-padded batch; results go to the
// session's batch results in input order.
int run_batch(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params);

}  // namespace zelcor::gigaam
