#pragma once

#include "zelcor.h"

namespace zelcor::funasr_nano {

// Recognises one utterance: LFR features, the encoder and adaptor, the chat prompt with every
// adaptor row in place of its placeholders, greedy decoding. 0, or 18 (budget reached) or 19
// (repetition) with a complete result; failures leave the result empty: 1 bad arguments or audio
// too short for one LFR frame, 13 aborted, 17 input too long, the hot-word block's and the
// encoder's statuses, and the decoder's (4, 7, 8).
int run(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);

}  // namespace zelcor::funasr_nano
