#pragma once

#include <cstdint>
#include <vector>

// The summary of a decode's per-step compute times for the performance reports.
namespace zelcor {

// Per-step compute times in ms: the mean, the values at floor((steps - 1) x q) of the sorted times
// for q = 0.5, 0.9 and 0.99, the smallest and the largest. All 0 for no steps.
struct StepTimeSummary {
  double mean = 0, p50 = 0, p90 = 0, p99 = 0, min = 0, max = 0;
};
StepTimeSummary summarize_step_times(std::vector<int64_t> step_us);

}  // namespace zelcor
