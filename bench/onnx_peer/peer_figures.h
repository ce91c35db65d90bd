#pragma once

#include <vector>

namespace zelcor::bench {

// The median of a side's run times and their spread, (max - min) / median in percent.
struct Stats {
  double median_ms = 0;
  double spread_percent = 0;
};
Stats stats(std::vector<double> ms);

// sqrt(sum (actual - reference)^2 / sum reference^2) over the common length; 0 for a zero reference.
double relative_rms(const std::vector<float>& actual, const std::vector<float>& reference);

// The largest |actual - reference| over the common length.
double max_abs_difference(const std::vector<float>& actual, const std::vector<float>& reference);

// Milliseconds of processor time the calling thread has used.
double thread_cpu_ms();

}  // namespace zelcor::bench
