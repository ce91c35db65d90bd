#pragma once

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::canary_qwen {

// Recognises one utterance: features, the encoder pass, the fixed chat prompt with the audio in
// place of its placeholders, one prefill and greedy steps until end of text, the budget, the end
// of the cache or a repetition. The run options are not read. 0, 18 or 19 with the transcript as
// the session's result; 1 bad arguments, 13 aborted, 17 a prompt that leaves no room for the
// output, 4, 7 or 8 from the graphs, or the front end's status, without a result.
int run(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);

}  // namespace zelcor::canary_qwen
