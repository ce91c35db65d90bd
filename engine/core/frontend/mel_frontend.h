#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/frontend/banded_filterbank.h"
#include "core/frontend/mel_frontend_config.h"
#include "core/frontend/padded_signal.h"
#include "core/frontend/real_fft.h"
#include "core/frontend/recursive_fft.h"

namespace zelcor {

// Log-mel features of one utterance of mono float audio at config.sample_rate.
// Power-of-two FFT lengths use a double-precision real FFT and a single-precision mel
// projection; other lengths a float recursive FFT and a double-precision projection. The
// projection sums each filter over its non-zero bins only. Read-only after construction:
// concurrent calls are safe.
class MelFrontend {
 public:
  // Throws std::invalid_argument when mel_frontend_config_error() reports the config.
  explicit MelFrontend(MelFrontendConfig config);

  // Replaces `features` with a num_mels x frames matrix, row-major by band, and sets its
  // shape. n_threads <= 0 picks min(8, hardware threads); n_frames_wanted sets the
  // frame count of the "per_utterance" and "global" normalisations (0: frames - 1).
  // Returns frontend_status::ok, or invalid_argument with the outputs untouched when
  // samples is null or the audio gives too few frames. The samples must not lie in `features`.
  int32_t compute(const float* samples, uint64_t n_samples, std::vector<float>& features, int32_t& n_mels_out,
                  int32_t& n_frames_out, int32_t n_threads, int32_t n_frames_wanted) const;

  const MelFrontendConfig& config() const { return config_; }

 private:
  // The log-mel values of frames [begin, end) into their columns of log_mel (num_mels x frames),
  // from the padded signal of the path.
  void fft_log_mel(const PaddedSignal<double>& padded, size_t begin, size_t end, size_t frames,
                   float* log_mel) const;
  void recursive_fft_log_mel(const PaddedSignal<float>& padded, size_t begin, size_t end, size_t frames,
                             float* log_mel) const;

  MelFrontendConfig config_;
  int32_t n_bins_;
  std::vector<double> window_samples_;
  std::unique_ptr<BandedFilterbank> bands_;
  std::unique_ptr<RealFft> fft_;                 // power-of-two lengths
  std::unique_ptr<RecursiveFft> recursive_fft_;  // other lengths
};

}  // namespace zelcor
