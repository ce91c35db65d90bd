#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/frontend/mel_frontend_config.h"
#include "core/frontend/real_fft.h"

namespace zelcor {

// Log-mel features of one utterance of mono float audio at config.sample_rate.
// Power-of-two FFT lengths use a double-precision real FFT and one single-precision
// matrix product for the mel projection; other lengths a float recursive FFT with
// per-frame double dot products. Read-only after construction: concurrent calls are safe.
class MelFrontend {
 public:
  // Throws std::invalid_argument when mel_frontend_config_error() reports the config.
  explicit MelFrontend(MelFrontendConfig config);

  // Replaces `features` with a num_mels x frames matrix, row-major by band, and sets its
  // shape. n_threads <= 0 picks min(8, hardware threads); n_frames_wanted sets the
  // frame count of the "per_utterance" and "global" normalisations (0: frames - 1).
  // Returns frontend_status::ok, or invalid_argument with the outputs untouched when
  // samples is null or the audio gives too few frames.
  int32_t compute(const float* samples, uint64_t n_samples, std::vector<float>& features, int32_t& n_mels_out,
                  int32_t& n_frames_out, int32_t n_threads, int32_t n_frames_wanted) const;

  const MelFrontendConfig& config() const { return config_; }

 private:
  std::vector<float> power_spectrum_log_mel(const std::vector<double>& padded, size_t frames,
                                            size_t threads) const;
  std::vector<float> recursive_fft_log_mel(const std::vector<float>& padded, size_t frames,
                                           size_t threads) const;

  MelFrontendConfig config_;
  int32_t n_bins_;
  std::vector<double> window_samples_;
  std::vector<float> filterbank_;
  std::vector<float> cos_table_;
  std::vector<float> sin_table_;
  std::unique_ptr<RealFft> fft_;
};

}  // namespace zelcor
