#pragma once

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::moonshine_streaming {

// Recognises one buffer of raw 16 kHz samples, zero-extended to whole frames; the run params are
// not read. Audio beyond the adapter's position table is refused with 17. A failure publishes
// nothing; a published result carries one record per token.
int run(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);

}  // namespace zelcor::moonshine_streaming
