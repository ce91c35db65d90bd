#pragma once

#include <cstdint>

#include "core/encdec/enc_dec_decode.h"

namespace zelcor::canary {

struct CanaryModel;
struct CanarySession;

// The shared decoding's settings for this session and model, with Canary's truncation warning;
// `caller` begins the messages ("canary run", "canary run_batch").
EncDecDecodeSetup canary_decode_setup(CanarySession& session, const CanaryModel& model, const char* caller);

// Logs the refusal of a prompt of `needed` tokens that does not fit an n_ctx-token context.
void log_canary_prompt_too_long(int32_t needed, int32_t n_ctx);

}  // namespace zelcor::canary
