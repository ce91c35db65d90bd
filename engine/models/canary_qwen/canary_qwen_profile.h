#pragma once

#include <cstdint>
#include <vector>

#include "core/lm/single_sequence_decode.h"

// The decode's performance report, logged at debug level when ZELCOR_PERF_DEBUG is set.
namespace zelcor::canary_qwen {

// Per-step compute times in ms: the mean, the values at floor((steps - 1) x q) of the sorted times
// for q = 0.5, 0.9 and 0.99, the smallest and the largest. All 0 for no steps.
struct StepTimeSummary {
  double mean = 0, p50 = 0, p90 = 0, p99 = 0, min = 0, max = 0;
};
StepTimeSummary summarize_step_times(std::vector<int64_t> step_us);

// The step graph's operation counts ("[profile_decode] step graph: n_nodes=..." and at most 12 kinds),
// then the prompt, attention length, step count and flash flag, the prefill's compute time, the
// steps' totals and, after one step or more, the per-step figures.
void log_decode_profile(const SingleDecodeProfile& profile, const SingleDecodeTimings& timings, int32_t t_prompt,
                        int32_t steps, bool flash);

}  // namespace zelcor::canary_qwen
