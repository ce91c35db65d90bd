#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/frontend/kaldi_fbank.h"
#include "core/model/hparam_table.h"

// The "stt.frontend." keys of the files whose features come from the Kaldi-style filterbank with low
// frame rate stacking.
namespace zelcor {

struct KaldiFbankKeys {
  std::string type;
  int32_t num_mels = 0;
  int32_t sample_rate = 0;
  int32_t n_fft = 0;  // read and checked only: the FFT size follows from win_length
  int32_t win_length = 0;
  int32_t hop_length = 0;
  std::string window;
  std::string normalize;
  std::string fbank_style;
  float dither = 0.0f;  // read and checked only: no dither is added
  bool upscale_samples = true;
  bool snip_edges = true;  // read and checked only: framing never pads the signal ends
  int32_t lfr_m = 0;
  int32_t lfr_n = 0;
};

// Appends the keys in file order: type, num_mels, sample_rate, n_fft, win_length, hop_length, window,
// normalize, fbank_style, dither, upscale_samples, snip_edges, lfr_m, lfr_n.
void append_kaldi_fbank_keys(std::vector<HParamKey>& keys, KaldiFbankKeys& out);

// 0, or 4 with "<caller>: frontend dimensions must be positive".
int check_kaldi_fbank_dimensions(const KaldiFbankKeys& keys, const char* caller);

// 0, or 4 with the first unsupported choice logged: type "kaldi_fbank_lfr", window "hamming",
// normalize `normalize`, fbank_style "kaldi_htk".
int check_kaldi_fbank_choices(const KaldiFbankKeys& keys, const char* normalize, const char* caller);

// The filterbank's configuration for rows of `out_dim` values, with CMVN when the tables are not empty.
KaldiFbankConfig kaldi_fbank_config(const KaldiFbankKeys& keys, int32_t out_dim,
                                    std::vector<float> cmvn_shift, std::vector<float> cmvn_scale);

}  // namespace zelcor
