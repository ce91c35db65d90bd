#pragma once

#include <cstdint>
#include <vector>

#include "core/lm/generation_budget.h"
#include "models/granite_speech/granite_speech_model.h"
#include "models/granite_speech/granite_speech_result.h"
#include "zelcor.h"

namespace zelcor::granite {

// The decoder context of a run: the session's n_ctx when it lies below the model's positions.
int32_t decoder_context(const GraniteModel& model, const zelcor_session& session);

// Twelve output tokens per second of n_audio audio tokens (n_audio when the model does not know their
// length), tripled for word timestamps; 0 without audio. The run raises it to kGenerationFloor and
// bounds it by the context.
int32_t generation_budget(const GraniteModel& model, const zelcor_run_params* params, int32_t n_audio);

// The transcript of an utterance of n_samples from its generated tokens (one final eos dropped).
// With a transcript prefix in the request the text loses its leading spaces and the raw text is
// the prefix followed by the decoded tokens.
GraniteTranscript decoded_transcript(const GraniteModel& model, const zelcor_run_params* params,
                                     std::vector<int32_t> tokens, int64_t n_samples);

// One utterance: features, encoder, projector, prompt, greedy decoding, result. 0; 18 or 19 with
// the result written; 1, 4, 7, 8 or 17 with it empty (logged).
int run(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);

}  // namespace zelcor::granite
