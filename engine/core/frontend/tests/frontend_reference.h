#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/frontend/kaldi_fbank.h"
#include "core/frontend/mel_frontend_config.h"

namespace zelcor::test {

// A matrix computed by frontend_reference.py, the numpy reference of the front ends.
struct ReferenceMatrix {
  size_t rows = 0;
  size_t cols = 0;
  std::vector<double> values;  // row-major
  double at(size_t r, size_t c) const { return values[r * cols + c]; }
};

// num_mels x frames features of the mel front end (n_frames_wanted as for compute()).
ReferenceMatrix reference_mel(const MelFrontendConfig& config, const std::vector<float>& samples,
                              int n_frames_wanted = 0);
// num_mels x (n_fft/2 + 1) Slaney filterbank.
ReferenceMatrix reference_slaney(const MelFrontendConfig& config);
// n_out x out_dim features of the Kaldi-style filterbank.
ReferenceMatrix reference_kaldi(const KaldiFbankConfig& config, const std::vector<float>& samples);

}  // namespace zelcor::test
