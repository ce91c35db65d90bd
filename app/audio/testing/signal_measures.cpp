#include "audio/testing/signal_measures.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel::audio::testing {

double goertzel_power(const std::vector<float>& x, double frequency, double rate) {
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  double s1 = 0.0, s2 = 0.0;
  for (float v : x) {
    const double s = v + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double n = static_cast<double>(x.size());
  return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (n * n);
}

double rms(const std::vector<float>& x) {
  if (x.empty()) return 0.0;
  double energy = 0.0;
  for (float v : x) energy += static_cast<double>(v) * v;
  return std::sqrt(energy / static_cast<double>(x.size()));
}

std::size_t onset(const std::vector<float>& x, float threshold) {
  std::size_t i = 0;
  while (i < x.size() && std::fabs(x[i]) < threshold) ++i;
  return i;
}

double best_correlation(const std::vector<float>& captured, const std::vector<float>& reference, long search) {
  const long base = static_cast<long>(onset(captured)) - static_cast<long>(onset(reference));
  double best = -1.0;
  for (long lag = base - search; lag <= base + search; ++lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      const long j = static_cast<long>(i) + lag;
      const double x = j >= 0 && j < static_cast<long>(captured.size()) ? captured[static_cast<std::size_t>(j)] : 0.0;
      xy += x * reference[i];
      xx += x * x;
      yy += static_cast<double>(reference[i]) * reference[i];
    }
    if (xx > 0.0 && yy > 0.0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  return best;
}

}  // namespace quorvel::audio::testing
