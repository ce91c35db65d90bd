#pragma once

#include "zelcor.h"

struct zelcor_session;

// One utterance through a MOSS model: the encode pass, the prompt with its time markers and
// vocabulary, the decoder's prefill (in chunks when the prompt is longer than the prefill chunk)
// and greedy steps, then the transcript's speaker turns as the result. With ZELCOR_PERF_DEBUG the
// run logs its timings and the per-operation profiles of the encode and the decode.
namespace zelcor::moss {

// 0, 18 (budget or cache limit) or 19 (repetition) with the result written; else 1 for bad input,
// 13 when aborted, 17 when the prompt leaves no room for the transcript, 4, 7 or 8 for graphs,
// memory and computation, or the status of the encode or of the vocabulary.
int run(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);

}  // namespace zelcor::moss
