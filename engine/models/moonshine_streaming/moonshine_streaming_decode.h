#pragma once

#include <cstdint>

#include "core/encdec/enc_dec_decode.h"
#include "models/moonshine_streaming/moonshine_streaming_model.h"

namespace zelcor::moonshine_streaming {

// Decoder positions a single run over T_enc encoder frames may use: 6.5 tokens per second of audio
// plus 24, or max_position_embeddings when that is smaller (or the budget is below 1).
int32_t decode_budget(const MoonshineStreamingHParams& hp, int32_t T_enc);

// The shared greedy decode of a single run: from the start token to eos, every step a rebuilt
// one-token graph, at most `budget` positions; messages begin with `caller`.
EncDecDecodeSetup decode_setup(MoonshineStreamingSession& session, const MoonshineStreamingModel& model,
                               const char* caller, int32_t budget);

}  // namespace zelcor::moonshine_streaming
