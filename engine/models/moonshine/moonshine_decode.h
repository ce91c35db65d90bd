#pragma once

#include <cstdint>

#include <ggml.h>

#include "core/encdec/enc_dec_decode.h"
#include "models/moonshine/moonshine_model.h"

namespace zelcor::moonshine {

// The cache element type of a session KV type: F16 for 2, F32 otherwise.
ggml_type moonshine_kv_type(int32_t session_kv_type);

// The shared decode of this architecture: from the start token to eos, at most one token per
// decoder position (the position cap), the first token from the full logits; messages begin with
// `caller`.
EncDecDecodeSetup moonshine_decode_setup(MoonshineSession& session, const MoonshineModel& model,
                                         const char* caller);

}  // namespace zelcor::moonshine
