#pragma once

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::canary {

// Recognises n buffers. The languages are resolved first (10 for the whole call). Then one by one
// through the single run on CPU placements, with the decoder's flash attention off, while tensors
// are dumped, for one buffer or for a "canary2" transcript prefix (which only the single run
// encodes); otherwise encoded one by one and decoded together. Leaves one BatchItemResult per
// utterance.
int run_canary_batch(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
                     const zelcor_run_params* params);

}  // namespace zelcor::canary
