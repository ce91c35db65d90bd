#pragma once

#include <cstdint>

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::granite {

// Recognises n utterances with one set of run parameters, appending one result per utterance to
// the session's batch results in input order. With the decoder's flash attention, two utterances or
// more and tensor dumping off: the prompt built once, features in parallel, the encoder and the
// projector once per utterance, one prefill of every prompt right-padded to the longest, then all
// utterances decoded together (run_batched_decode_lm). Otherwise, and as soon as an encoded
// utterance's own keyword budget is smaller than the shared prompt's keywords, every utterance runs
// alone (run_batch_serial over run). An utterance without samples, whose features, encoder or
// projector failed has status 1 in its result; one whose prompt leaves no room for the output, 17;
// one that stopped at the budget, 18, and on a repetition, 19 (both set the session's capped flag).
// Returns 0; 1 for bad arguments or a prompt that cannot be built; 13 aborted; 7, 4 or 8 when the
// batch's cache, graphs or computations fail (then no result is appended).
int run_batch(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params);

}  // namespace zelcor::granite
