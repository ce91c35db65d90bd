#pragma once

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::voxtral {

// Recognises one utterance: the audio padded to whole chunks, each chunk encoded, the transcribe,
// translate or instruct prompt with the audio embeddings in place of its placeholders, the prefill
// (in chunks beyond the prefill chunk size) and greedy steps until end-of-stream, the budget or a
// repetition. 0, 18 (budget) or 19 (repetition) with the text in the session's result; otherwise
// no result and 1 (bad arguments, no front end), 13 (aborted), 4 (features of the wrong shape, a
// refused graph), 7 (memory), 8 (scheduler or compute), 17 (no room for the output), or the front
// end's status.
int run(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);

}  // namespace zelcor::voxtral
