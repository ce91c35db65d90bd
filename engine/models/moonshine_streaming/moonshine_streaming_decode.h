#pragma once

#include <cstdint>
#include <vector>

#include "core/encdec/enc_dec_decode.h"
#include "models/moonshine_streaming/moonshine_streaming_model.h"

namespace zelcor::moonshine_streaming {

// Decoder positions a single run over T_enc encoder frames may use: 6.5 tokens per second of audio
// plus 24, or max_position_embeddings when that is smaller (or the budget is below 1).
int32_t decode_budget(const MoonshineStreamingHParams& hp, int32_t T_enc);

// The shared greedy decode: from the start token to eos, every step a rebuilt one-token graph, at
// most `budget` positions; messages begin with `caller`. With `dump` the
// first step's taps are written while dumping is on; `quiet` logs truncation and repetition at
// debug level instead of as warnings.
EncDecDecodeSetup decode_setup(MoonshineStreamingSession& session, const MoonshineStreamingModel& model,
                               const char* caller, int32_t budget, bool dump, bool quiet);

// Runs the decode of `setup` over T_enc frames (the cross part from setup.fill_cross, or else the
// projection of `adapted`, D x T_enc) and publishes its tokens: the text, one record per token (its
// piece, no times) and the segment's token range; nothing for no tokens. The decode time is added to
// the session's. 0, 18 or 19 by the outcome; any failure's status with nothing published.
int greedy_decode(const EncDecDecodeSetup& setup, const MoonshineStreamingModel& model,
                  const std::vector<float>& adapted, int32_t T_enc);

}  // namespace zelcor::moonshine_streaming
