#pragma once

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::moonshine {

// Recognises one buffer of raw 16 kHz samples; the run params are not read. A failure publishes
// nothing.
int run_moonshine(zelcor_session* session, const float* samples, int n_samples,
                  const zelcor_run_params* params);

}  // namespace zelcor::moonshine
