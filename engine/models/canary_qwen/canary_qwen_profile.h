#pragma once

#include <cstdint>

#include "core/lm/single_sequence_decode.h"
#include "core/lm/step_times.h"

// The decode's performance report, logged at debug level when ZELCOR_PERF_DEBUG is set.
namespace zelcor::canary_qwen {

// The step graph's operation counts ("[profile_decode] step graph: n_nodes=..." and at most 12 kinds),
// then the prompt, attention length, step count and flash flag, the prefill's compute time, the
// steps' totals and, after one step or more, the per-step figures.
void log_decode_profile(const SingleDecodeProfile& profile, const SingleDecodeTimings& timings, int32_t t_prompt,
                        int32_t steps, bool flash);

}  // namespace zelcor::canary_qwen
