#pragma once

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::parakeet {

// The batch slot: the features of every utterance in parallel, one encoder graph over the padded
// batch, then each utterance decoded over its own encoder frames into a BatchItemResult; when any
// features fail, each utterance runs alone. 1 without session, samples, counts, a positive count,
// a backend or a front end.
int run_parakeet_batch(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
                       const zelcor_run_params* params);

}  // namespace zelcor::parakeet
