#include "core/frontend/mel_tables.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace zelcor {

namespace {

constexpr double hz_per_linear_mel = 66.66666666666667;  // 200 / 3
constexpr double log_step = 0.06875177742094912;         // ln(6.4) / 27
constexpr double linear_mel_limit = 14.999999999999998;  // mel of 1000 Hz

double hz_to_mel(float hz) {
  if (hz < 1000.0f) return hz / hz_per_linear_mel;
  return 15.0 + std::log(static_cast<double>(hz) / 1000.0) / log_step;
}

double mel_to_hz(double mel) {
  if (mel < linear_mel_limit) return mel * hz_per_linear_mel;
  return 1000.0 * std::exp((mel - linear_mel_limit) * log_step);
}

}  // namespace

std::vector<double> build_mel_window(const MelFrontendConfig& config) {
  const size_t n_fft = static_cast<size_t>(config.n_fft);
  const size_t length = static_cast<size_t>(config.win_length);
  std::vector<double> window(n_fft, 0.0);
  const size_t centred = (n_fft - length) / 2;
  if (!config.window_table.empty()) {
    const size_t offset = config.pad_mode == "none" ? 0 : centred;
    const size_t count = std::min(length, config.window_table.size());
    for (size_t i = 0; i < count; ++i) window[offset + i] = config.window_table[i];
    return window;
  }
  const bool periodic = config.window == "hann_periodic";
  const double denominator = static_cast<double>(periodic ? length : length - 1);
  if (denominator == 0.0) {
    window[centred] = 1.0;  // a one-point symmetric window
    return window;
  }
  for (size_t i = 0; i < length; ++i)
    window[centred + i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / denominator);
  return window;
}

std::vector<float> slaney_filterbank(const MelFrontendConfig& config) {
  const size_t bins = static_cast<size_t>(config.n_fft) / 2 + 1;
  const size_t mels = static_cast<size_t>(config.num_mels);
  std::vector<double> bin_hz(bins);
  for (size_t k = 0; k < bins; ++k)
    bin_hz[k] = static_cast<double>(config.sample_rate) * static_cast<double>(k) / config.n_fft;

  const double mel_lo = hz_to_mel(config.f_min);
  const double mel_hi = hz_to_mel(config.f_max);
  std::vector<double> edge_hz(mels + 2);
  for (size_t i = 0; i < mels + 2; ++i)
    edge_hz[i] =
        mel_to_hz(mel_lo + (mel_hi - mel_lo) * static_cast<double>(i) / static_cast<double>(mels + 1));

  std::vector<float> filterbank(mels * bins);
  for (size_t j = 0; j < mels; ++j) {
    const double lower = edge_hz[j];
    const double centre = edge_hz[j + 1];
    const double upper = edge_hz[j + 2];
    const double area = 2.0 / (upper - lower);
    for (size_t k = 0; k < bins; ++k) {
      const double rising = (bin_hz[k] - lower) / (centre - lower);
      const double falling = (upper - bin_hz[k]) / (upper - centre);
      filterbank[j * bins + k] = static_cast<float>(std::max(0.0, std::min(rising, falling)) * area);
    }
  }
  return filterbank;
}

std::vector<float> cosine_table(int n) {
  std::vector<float> table(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    table[static_cast<size_t>(i)] = static_cast<float>(std::cos(2.0 * std::numbers::pi * i / n));
  return table;
}

std::vector<float> sine_table(int n) {
  std::vector<float> table(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    table[static_cast<size_t>(i)] = static_cast<float>(std::sin(2.0 * std::numbers::pi * i / n));
  return table;
}

}  // namespace zelcor
