#pragma once

#include <cstdint>

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::sensevoice {

struct SenseVoiceModel;
struct SenseVoiceSession;

// Greedy CTC decoding of `rows` rows of `vocab_size` log-probabilities (the query rows included) into
// the session's result; `language` is the requested one. Control tokens stay in the tokens and the
// raw text, and in the text only with keep_special_tags; a language tag emitted first becomes the
// detected language when no language was requested. Without an emitted token the result stays as
// reset. The segment ends at the rounded duration of `n_samples`. Always 0.
int decode_sensevoice_ctc(SenseVoiceSession& session, const SenseVoiceModel& model,
                          const zelcor_run_params* params, const float* log_probs, int32_t rows,
                          int32_t vocab_size, const char* language, int64_t n_samples);

}  // namespace zelcor::sensevoice
