#pragma once

#include <cstdint>
#include <vector>

#include "core/frontend/mel_frontend_config.h"
#include "models/medasr/medasr_hparams.h"

namespace zelcor {
class MelFrontend;
}

namespace zelcor::medasr {

// The front end's settings: the file's sizes and mel band, no pre-emphasis, unpadded frames, no
// normalisation, ln(max(power, log_clamp_min)), the stored window, and the stored filterbank (num_mels
// values per frequency bin) transposed into num_mels rows of n_fft/2 + 1 values.
MelFrontendConfig medasr_frontend_config(const MedAsrHParams& hp, const std::vector<float>& stored_filterbank,
                                         std::vector<float> window);

// The features of one utterance as `frames` rows of num_mels values (frame-major): 0, or the front
// end's status when the audio gives no frame.
int compute_medasr_features(const MelFrontend& frontend, const float* samples, int n_samples, int n_threads,
                            std::vector<float>& features, int32_t& frames);

}  // namespace zelcor::medasr
