#include "core/frontend/mel_frontend_config.h"

#include <cstddef>
#include <string>

#include "core/frontend/fft_work_limit.h"
#include "core/frontend/filterbank_limit.h"

namespace zelcor {

std::string mel_frontend_config_error(const MelFrontendConfig& config) {
  if (config.sample_rate <= 0) return "MelFrontend: sample_rate must be positive";
  if (config.num_mels <= 0) return "MelFrontend: num_mels must be positive";
  if (config.n_fft < 2) return "MelFrontend: n_fft must be at least 2";
  if (config.win_length <= 0 || config.win_length > config.n_fft)
    return "MelFrontend: win_length must be between 1 and n_fft";
  if (config.hop_length <= 0) return "MelFrontend: hop_length must be positive";
  if (std::string error = fft_work_error("MelFrontend", config.n_fft, config.hop_length); !error.empty())
    return error;
  const size_t bins = static_cast<size_t>(config.n_fft) / 2 + 1;
  if (static_cast<size_t>(config.num_mels) * bins > kMaxFilterbankValues)
    return "MelFrontend: num_mels=" + std::to_string(config.num_mels) + " bands x the " +
           std::to_string(bins) + " bins of n_fft=" + std::to_string(config.n_fft) + " make more than the " +
           std::to_string(kMaxFilterbankValues) + " values a filterbank may hold";
  if (config.n_fft > kMaxFftSize)
    return "MelFrontend: n_fft=" + std::to_string(config.n_fft) + " is more than the " +
           std::to_string(kMaxFftSize) + " points a front end may take";
  if (!config.mel_filterbank.empty() &&
      config.mel_filterbank.size() != static_cast<size_t>(config.num_mels) * bins)
    return "MelFrontend: mel_filterbank must hold num_mels x (n_fft/2 + 1) values";
  return {};
}

}  // namespace zelcor
