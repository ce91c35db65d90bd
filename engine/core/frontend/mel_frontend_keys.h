#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/model/hparam_table.h"

// The "stt.frontend." keys of the files whose features come from the mel front end. An
// architecture's hyperparameters derive from MelFrontendKeys; the fields of keys its files do not
// hold keep their defaults.
namespace zelcor {

struct MelFrontendKeys {
  std::string frontend_type;
  int32_t num_mels = 0;
  int32_t sample_rate = 0;
  int32_t n_fft = 0;
  int32_t win_length = 0;
  int32_t hop_length = 0;
  std::string window;
  std::string normalize;
  float dither = 0.0f;
  float pre_emphasis = 0.0f;
  float f_min = 0.0f;
  float f_max = 0.0f;
};

// The keys a file holds besides num_mels to pre_emphasis: type, and the mel band (f_min, f_max).
struct MelFrontendKeySet {
  bool type = true;
  bool band = true;
};

// Appends the required keys in file order: type, num_mels, sample_rate, n_fft, win_length,
// hop_length, window, normalize, dither, pre_emphasis, f_min, f_max (type and the band only when
// `set` holds them).
void append_mel_frontend_keys(std::vector<HParamKey>& keys, MelFrontendKeys& out, MelFrontendKeySet set = {});

}  // namespace zelcor
