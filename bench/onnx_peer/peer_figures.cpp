#include "peer_figures.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace zelcor::bench {

Stats stats(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  return {median, 100.0 * (ms.back() - ms.front()) / median};
}

double relative_rms(const std::vector<float>& actual, const std::vector<float>& reference) {
  double diff = 0;
  double norm = 0;
  for (size_t i = 0; i < std::min(actual.size(), reference.size()); ++i) {
    const double d = static_cast<double>(actual[i]) - reference[i];
    diff += d * d;
    norm += static_cast<double>(reference[i]) * reference[i];
  }
  return norm > 0 ? std::sqrt(diff / norm) : 0.0;
}

double max_abs_difference(const std::vector<float>& actual, const std::vector<float>& reference) {
  double most = 0;
  for (size_t i = 0; i < std::min(actual.size(), reference.size()); ++i)
    most = std::max(most, std::fabs(static_cast<double>(actual[i]) - reference[i]));
  return most;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

}  // namespace zelcor::bench
