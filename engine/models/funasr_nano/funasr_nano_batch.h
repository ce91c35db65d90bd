#pragma once

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::funasr_nano {

// Recognises n buffers and appends one BatchItemResult per utterance to the session's batch results:
// features in parallel, the encoder and adaptor of each utterance in turn, one padded prefill of every
// prompt around the shared hot-word block, then batched greedy steps. One by one through the single
// run for n = 1, without the decoder's flash attention, while tensors are dumped, or when the
// hot-word block does not fit every utterance. 1 for bad arguments; otherwise 0 with per-item
// statuses (1 for missing or too short audio or a failed encoder, adaptor or prompt, 17 for a prompt
// that does not fit, 18 and 19 for truncation and repetition), or a whole-batch failure (4, 7, 8, 13)
// with no items.
int run_batch(zelcor_session* session, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params);

}  // namespace zelcor::funasr_nano
