#pragma once

#include <vector>

#include "core/frontend/mel_frontend_config.h"

namespace zelcor {

// n_fft window weights, zero outside the window: the stored table when the config has
// one (at offset 0 for "none" padding, else centred), otherwise a centred Hann window.
std::vector<double> build_mel_window(const MelFrontendConfig& config);

// num_mels x (n_fft/2 + 1) triangular filters on the Slaney mel scale with Slaney area
// normalisation, computed in double precision.
std::vector<float> slaney_filterbank(const MelFrontendConfig& config);

// cos(2 pi i / n) or sin(2 pi i / n) for i < n, computed in double and stored as float.
std::vector<float> cosine_table(int n);
std::vector<float> sine_table(int n);

}  // namespace zelcor
