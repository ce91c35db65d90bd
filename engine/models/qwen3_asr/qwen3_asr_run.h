#pragma once

#include "zelcor.h"

namespace zelcor::qwen3_asr {

// Recognises one utterance: features, the encoder pass, the chat prompt with the audio rows in
// place of its placeholders, greedy decoding and the answer's parsing into text and language.
// 0, or 18 (budget reached) or 19 (repetition) with a complete result; failures leave the result
// empty: 1 bad arguments, 10 an unknown forced language, 13 aborted, 17 input too long, and the
// statuses of the front end, the encoder pass and the decoder.
int run(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);

}  // namespace zelcor::qwen3_asr
