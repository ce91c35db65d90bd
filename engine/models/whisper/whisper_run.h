#pragma once

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::whisper {

// Recognises one buffer of 16 kHz samples in consecutive 30-second windows.
int run_whisper(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);

}  // namespace zelcor::whisper
