#include "core/lm/step_times.h"

#include <algorithm>
#include <cstddef>

namespace zelcor {
namespace {

double ms(int64_t us) { return static_cast<double>(us) / 1000.0; }

double at_quantile(const std::vector<int64_t>& sorted, double q) {
  const auto index = static_cast<size_t>(static_cast<double>(sorted.size() - 1) * q);
  return ms(sorted[std::min(index, sorted.size() - 1)]);
}

}  // namespace

StepTimeSummary summarize_step_times(std::vector<int64_t> step_us) {
  StepTimeSummary s;
  if (step_us.empty()) return s;
  std::sort(step_us.begin(), step_us.end());
  int64_t total = 0;
  for (int64_t us : step_us) total += us;
  s.mean = ms(total) / static_cast<double>(step_us.size());
  s.p50 = at_quantile(step_us, 0.5);
  s.p90 = at_quantile(step_us, 0.9);
  s.p99 = at_quantile(step_us, 0.99);
  s.min = ms(step_us.front());
  s.max = ms(step_us.back());
  return s;
}

}  // namespace zelcor
