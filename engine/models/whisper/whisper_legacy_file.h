#pragma once

#include "zelcor.h"

// Loading of Whisper models from legacy ggml ".bin" files into the same model a GGUF file gives.
namespace zelcor::whisper {

int load_legacy_whisper_bin(const char* path, const zelcor_model_load_params* params, zelcor_model** out);

}  // namespace zelcor::whisper
