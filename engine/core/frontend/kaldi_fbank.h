#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelcor {

// Parameters of the Kaldi-style filterbank; filled entirely by the loader.
struct KaldiFbankConfig {
  int32_t n_mels = 0;
  int32_t sample_rate = 0;
  int32_t frame_length = 0;  // samples per analysis frame
  int32_t frame_shift = 0;   // samples between frame starts
  int32_t lfr_m = 0;         // frames stacked into one output frame
  int32_t lfr_n = 0;         // output stride in frames; 0 gives no output
  int32_t out_dim = 0;       // floats per output row, at least lfr_m * n_mels
  bool scale_to_int16 = false;
  bool apply_cmvn = false;
  std::vector<float> cmvn_shift;  // out_dim additive terms
  std::vector<float> cmvn_scale;  // out_dim multiplicative terms
};

// Why the configuration cannot be used, or an empty text when it can.
std::string kaldi_fbank_config_error(const KaldiFbankConfig& config);

// Kaldi-style log mel filterbank (no padding, DC removal, 0.97 pre-emphasis, Hamming
// window, HTK mel scale), stacked at a lower frame rate with optional mean and variance
// correction. Read-only after construction.
class KaldiFbank {
 public:
  // Throws std::invalid_argument when kaldi_fbank_config_error() reports the config.
  explicit KaldiFbank(KaldiFbankConfig config);

  // Fills `out` with n_out x out_dim floats, row-major by output frame, and returns
  // n_out; null samples or fewer than frame_length of them give 0 and an empty `out`.
  int32_t compute(const float* samples, uint64_t n_samples, std::vector<float>& out) const;

  const KaldiFbankConfig& config() const { return config_; }
  int32_t fft_size() const { return fft_size_; }

 private:
  std::vector<float> log_energies(const float* samples, size_t frames) const;

  KaldiFbankConfig config_;
  int32_t fft_size_;
  std::vector<float> mel_banks_;  // n_mels x (fft_size/2 + 1)
  std::vector<float> window_;     // frame_length
};

}  // namespace zelcor
