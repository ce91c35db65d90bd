#include "gigaam_test_support.h"

#include <cmath>
#include <numbers>

#include "testkit/gguf_fixture.h"

namespace zelcor::gigaam::test {

std::vector<float> sine_bursts(int bursts, double burst_s, double gap_s, double hz, float amplitude) {
  constexpr double kRate = 16000.0;
  const size_t burst = static_cast<size_t>(burst_s * kRate);
  const size_t gap = static_cast<size_t>(gap_s * kRate);
  std::vector<float> out;
  for (int b = 0; b < bursts; ++b) {
    out.insert(out.end(), gap, 0.0f);
    for (size_t i = 0; i < burst; ++i) {
      out.push_back(amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / kRate)));
    }
  }
  out.insert(out.end(), gap, 0.0f);
  return out;
}

std::vector<float> noise_audio(size_t n, uint64_t seed, float amplitude) {
  return testkit::seeded_values(seed, n, amplitude);
}

}  // namespace zelcor::gigaam::test
