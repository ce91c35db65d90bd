#pragma once

#include "zelcor.h"

namespace zelcor {

// Loads a legacy Whisper or GGUF model file through the registered architectures.
// `out` is non-NULL and already cleared; on failure it may hold a half-built model,
// which the caller destroys.
int load_model_file(const char* path, const zelcor_model_load_params* params, zelcor_model** out);

}  // namespace zelcor
