#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelcor {

// Parameters of the log-mel front end; loaders start from these defaults.
struct MelFrontendConfig {
  int32_t sample_rate = 16000;
  int32_t num_mels = 128;
  int32_t n_fft = 512;         // a power of two takes the double-precision FFT path
  int32_t win_length = 400;    // 1 .. n_fft
  int32_t hop_length = 160;    // positive
  float pre_emphasis = 0.97f;  // 0 switches pre-emphasis off
  float f_min = 0.0f;
  float f_max = 8000.0f;
  std::string pad_mode = "reflect";       // "none", "constant"; anything else reflects
  std::string window = "hann_symmetric";  // "hann_periodic"; anything else is symmetric
  std::string normalize = "per_feature";  // "none", "per_utterance", "global"; anything else per feature
  float global_log_mel_max = 1.5f;
  std::vector<float>
      mel_filterbank;               // num_mels x (n_fft/2 + 1), row-major by band; replaces the computed one
  float log_floor = 0.0f;           // when positive, floor of the natural log on the FFT path
  std::vector<float> window_table;  // replaces the Hann window
  bool frames_ceil = false;         // frame-count rule of the centred pad modes
};

// Why the configuration cannot be used, or an empty text when it can.
std::string mel_frontend_config_error(const MelFrontendConfig& config);

}  // namespace zelcor
