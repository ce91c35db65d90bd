#pragma once

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::medasr {

// Recognises n utterances in one padded encoder graph, each decoded from its own rows; when any
// utterance's features fail (or give no encoder frame), every utterance runs alone instead. A failure
// of the batched graph fails the batch without results.
int run_batch(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params);

}  // namespace zelcor::medasr
