#pragma once

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::cohere {

// Recognises n buffers: one by one through the single run on CPU placements, with the decoder's
// flash attention off, while tensors are dumped or for one buffer; otherwise encoded one by one
// and decoded together. Leaves one BatchItemResult per utterance.
int run_cohere_batch(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
                     const zelcor_run_params* params);

}  // namespace zelcor::cohere
