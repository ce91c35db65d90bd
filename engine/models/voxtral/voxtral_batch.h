#pragma once

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::voxtral {

// Recognises n utterances, appending one result per utterance to the session's batch results in
// input order. With both flash flags set, two utterances or more, tensor dumping off, a task other
// than instruct and every utterance's audio within the prefill chunk: features in parallel, every
// chunk of every utterance through one encoder graph, one prefill of every prompt right-padded to
// the longest, then all utterances decoded together (run_batched_decode_lm); otherwise each
// utterance runs alone (run_batch_serial over run). An utterance without samples or whose features
// or prompt failed has status 1 in its result; one whose prompt leaves no room for the output, 17;
// one that stopped at the budget, 18, and on a repetition, 19 (both set the session's capped flag).
// Returns 0; 1 bad arguments; 13 aborted; 7, 4 or 8 when the batch's cache, graphs or computations
// fail (then no result is appended).
int run_batch(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params);

}  // namespace zelcor::voxtral
