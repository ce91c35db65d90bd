#include "models/medasr/medasr_frontend.h"

#include <utility>

#include "core/frontend/frontend_status.h"
#include "core/frontend/mel_frontend.h"
#include "zelcor.h"

namespace zelcor::medasr {

MelFrontendConfig medasr_frontend_config(const MedAsrHParams& hp, const std::vector<float>& stored_filterbank,
                                         std::vector<float> window) {
  MelFrontendConfig config;
  config.sample_rate = hp.sample_rate;
  config.num_mels = hp.num_mels;
  config.n_fft = hp.n_fft;
  config.win_length = hp.win_length;
  config.hop_length = hp.hop_length;
  config.pre_emphasis = 0.0f;
  config.f_min = hp.mel_lower_hz;
  config.f_max = hp.mel_upper_hz;
  config.pad_mode = "none";
  config.window = "hann_symmetric";
  config.normalize = "none";
  config.log_floor = hp.log_clamp_min;
  config.window_table = std::move(window);
  const size_t mels = static_cast<size_t>(hp.num_mels);
  const size_t bins = static_cast<size_t>(hp.n_fft) / 2 + 1;
  if (stored_filterbank.size() == mels * bins) {
    config.mel_filterbank.resize(mels * bins);
    for (size_t m = 0; m < mels; ++m)
      for (size_t f = 0; f < bins; ++f) config.mel_filterbank[m * bins + f] = stored_filterbank[f * mels + m];
  }
  return config;
}

int compute_medasr_features(const MelFrontend& frontend, const float* samples, int n_samples, int n_threads,
                            std::vector<float>& features, int32_t& frames) {
  frames = 0;
  if (samples == nullptr || n_samples < 1) return ZELCOR_ERR_INVALID_ARGUMENT;
  std::vector<float> mel_major;
  int32_t mels = 0;
  int32_t count = 0;
  const int32_t status =
      frontend.compute(samples, static_cast<uint64_t>(n_samples), mel_major, mels, count, n_threads, 0);
  if (status != frontend_status::ok) return status;
  const size_t n_mels = static_cast<size_t>(mels);
  const size_t n_frames = static_cast<size_t>(count);
  features.resize(n_mels * n_frames);
  for (size_t m = 0; m < n_mels; ++m)
    for (size_t t = 0; t < n_frames; ++t) features[t * n_mels + m] = mel_major[m * n_frames + t];
  frames = count;
  return ZELCOR_OK;
}

}  // namespace zelcor::medasr
