#include "testkit/frontend_tables.h"

#include <cmath>
#include <numbers>

namespace zelcor::testkit {

std::vector<float> periodic_hann_window(uint32_t length) {
  std::vector<float> window(length);
  for (uint32_t i = 0; i < length; ++i)
    window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / length));
  return window;
}

std::vector<float> band_filterbank(uint32_t n_bins, uint32_t num_mels) {
  std::vector<float> fb(static_cast<size_t>(n_bins) * num_mels, 0.0f);
  for (uint32_t b = 0; b < num_mels; ++b)
    for (uint32_t k = b * n_bins / num_mels; k < (b + 1) * n_bins / num_mels; ++k)
      fb[static_cast<size_t>(b) * n_bins + k] = 1.0f;
  return fb;
}

}  // namespace zelcor::testkit
