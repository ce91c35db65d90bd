#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "models/gigaam/gigaam_hparams.h"
#include "models/gigaam/gigaam_weights.h"

namespace zelcor::gigaam {

// The log-mel front end with the window and filterbank stored in the model file.
struct GigaamFrontend {
  int32_t n_bins = 0;  // n_fft / 2 + 1
  int32_t num_mels = 0;
  int32_t n_fft = 0;
  int32_t win_length = 0;
  int32_t hop_length = 0;
  std::vector<float> window;      // win_length values
  std::vector<float> filterbank;  // num_mels rows of n_bins weights
  std::vector<float> fft_cos;     // cos(2 pi i / n_fft), i < n_fft
  std::vector<float> fft_sin;
};

// Sizes from the hyperparameters; window and filterbank read back from their loaded tensors.
void init_gigaam_frontend(const GigaamHParams& hp, const GigaamWeights& w, GigaamFrontend& fe);

// Forward DFT of the n_fft real values in `x` (radix-2 splits while the length is even, a direct
// transform once it is odd). `x` is 2 n_fft floats (the signal, then scratch), `out` 4 n_fft values.
void gigaam_fft(const GigaamFrontend& fe, float* x, std::complex<float>* out);

// Log-mel features of `n` samples: `out` becomes num_mels rows of `frames` values (mel-major).
// Frame t covers samples t hop .. t hop + win_length - 1, without centring or padding. Frames are
// spread over `n_threads` workers (below 1: the resolved default of 8). 1 without a message when
// there are fewer samples than one window, else 0.
int compute_gigaam_mel(const GigaamFrontend& fe, const float* samples, int n, std::vector<float>& out,
                       int32_t& frames, int n_threads);

}  // namespace zelcor::gigaam
