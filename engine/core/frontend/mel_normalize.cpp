#include "core/frontend/mel_normalize.h"

#include <algorithm>
#include <cmath>

namespace zelcor {

namespace {

void zero_frames_past_signal(std::vector<float>& log_mel, size_t mels, size_t frames, uint64_t n_samples,
                             const MelFrontendConfig& config) {
  if (config.pad_mode == "none") return;
  const uint64_t first = n_samples / static_cast<uint64_t>(config.hop_length);
  for (size_t j = 0; j < mels; ++j)
    for (uint64_t t = first; t < frames; ++t) log_mel[j * frames + t] = 0.0f;
}

// Band j's first n_out frames move to j * n_out, never past where they are read from.
void clamp_to_maximum(std::vector<float>& log_mel, size_t mels, size_t frames, size_t n_out, double maximum) {
  const double floor = maximum - 8.0;
  for (size_t j = 0; j < mels; ++j)
    for (size_t t = 0; t < n_out; ++t)
      log_mel[j * n_out + t] =
          static_cast<float>((std::max(static_cast<double>(log_mel[j * frames + t]), floor) + 4.0) * 0.25);
  log_mel.resize(mels * n_out);
}

// NaN values are passed over; the maximum of the others does not depend on the order in
// which they are visited, so four running maxima overlap.
double data_maximum(const std::vector<float>& log_mel, size_t mels, size_t frames, size_t n_out) {
  constexpr size_t lanes = 4;
  double maxima[lanes] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (size_t j = 0; j < mels; ++j) {
    const float* band = log_mel.data() + j * frames;
    size_t t = 0;
    for (; t + lanes <= n_out; t += lanes)
      for (size_t l = 0; l < lanes; ++l) maxima[l] = std::max(maxima[l], static_cast<double>(band[t + l]));
    for (; t < n_out; ++t) maxima[0] = std::max(maxima[0], static_cast<double>(band[t]));
  }
  return std::max(std::max(maxima[0], maxima[1]), std::max(maxima[2], maxima[3]));
}

// Zero mean and unit variance for `count` bands at once, each band summed in frame order: the
// bands' independent sums overlap instead of each waiting on its previous addition.
template <size_t count>
void standardize_band_group(float* first_band, size_t frames, size_t span, bool constant) {
  const double epsilon = static_cast<double>(1e-5f);
  float* bands[count];
  for (size_t g = 0; g < count; ++g) bands[g] = first_band + g * frames;
  double sum[count] = {};
  for (size_t t = 0; t < span; ++t)
#pragma GCC unroll 4
    for (size_t g = 0; g < count; ++g) sum[g] += bands[g][t];
  double mean[count];
  for (size_t g = 0; g < count; ++g) mean[g] = sum[g] / static_cast<double>(span);
  double squares[count] = {};
  for (size_t t = 0; t < span; ++t)
#pragma GCC unroll 4
    for (size_t g = 0; g < count; ++g) squares[g] += (bands[g][t] - mean[g]) * (bands[g][t] - mean[g]);
  double divisor[count];
  for (size_t g = 0; g < count; ++g)
    divisor[g] = std::sqrt(squares[g] / static_cast<double>(span - 1)) + epsilon;
  for (size_t t = 0; t < frames; ++t)
#pragma GCC unroll 4
    for (size_t g = 0; g < count; ++g) bands[g][t] = static_cast<float>((bands[g][t] - mean[g]) / divisor[g]);
  if (constant)
    for (size_t g = 0; g < count; ++g) bands[g][frames - 1] = 0.0f;
}

// Zero mean and unit variance per band over the frames that carry signal. Fewer than two
// such frames have no variance; their features are all zero.
void standardize_bands(std::vector<float>& log_mel, size_t mels, size_t frames,
                       const MelFrontendConfig& config) {
  const bool constant = config.pad_mode == "constant";
  const size_t span = constant ? frames - 1 : frames;
  if (span < 2) {
    std::fill(log_mel.begin(), log_mel.end(), 0.0f);
    return;
  }
  constexpr size_t group = 4;
  size_t j = 0;
  for (; j + group <= mels; j += group)
    standardize_band_group<group>(log_mel.data() + j * frames, frames, span, constant);
  for (; j < mels; ++j) standardize_band_group<1>(log_mel.data() + j * frames, frames, span, constant);
}

}  // namespace

MelNormalization mel_normalization(const MelFrontendConfig& config) {
  if (config.normalize == "none") return MelNormalization::none;
  if (config.normalize == "per_utterance") return MelNormalization::per_utterance;
  if (config.normalize == "global") return MelNormalization::global;
  return MelNormalization::per_feature;
}

void normalize_log_mel(std::vector<float>& log_mel, size_t frames, size_t n_out, uint64_t n_samples,
                       const MelFrontendConfig& config) {
  const size_t mels = static_cast<size_t>(config.num_mels);
  switch (mel_normalization(config)) {
    case MelNormalization::none:
      zero_frames_past_signal(log_mel, mels, frames, n_samples, config);
      return;
    case MelNormalization::per_utterance:
      clamp_to_maximum(log_mel, mels, frames, n_out, data_maximum(log_mel, mels, frames, n_out));
      return;
    case MelNormalization::global:
      clamp_to_maximum(log_mel, mels, frames, n_out, config.global_log_mel_max);
      return;
    case MelNormalization::per_feature:
      standardize_bands(log_mel, mels, frames, config);
      return;
  }
}

}  // namespace zelcor
