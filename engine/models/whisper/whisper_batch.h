#pragma once

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::whisper {

// Recognises n utterances, one BatchItemResult each in the session: utterances of at most 30 s
// decoded together on GPU placements, everything else through the single run.
int whisper_run_batch(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
                      const zelcor_run_params* params);

}  // namespace zelcor::whisper
