#pragma once

#include <cstdint>

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::canary_qwen {

// Recognises n utterances, appending one result per utterance to the session's batch results in
// input order. With the decoder's flash attention, two utterances or more and tensor dumping off:
// features in parallel, one encoder pass per utterance, one prefill of every prompt right-padded to
// the longest, then all utterances decoded together (run_batched_decode_lm); otherwise each
// utterance runs alone (run_batch_serial). An utterance without samples, whose features or encoder
// pass failed, has status 1 in its result; one whose prompt leaves no room for the output, 17; one
// that stopped at the budget, 18, and on a repetition, 19 (both set the session's capped flag).
// Returns 0; 1 bad arguments; 13 aborted; 7, 4 or 8 when the batch's cache, graphs or computations
// fail (then no result is appended).
int run_batch(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params);

}  // namespace zelcor::canary_qwen
