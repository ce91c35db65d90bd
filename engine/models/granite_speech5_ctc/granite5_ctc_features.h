#pragma once

#include <cstdint>
#include <vector>

#include "core/frontend/mel_frontend.h"
#include "models/granite_speech5_ctc/granite5_ctc_hparams.h"

namespace zelcor::granite5_ctc {

// The encoder input of n_samples of 16 kHz mono audio: F = 2 ceil(floor(n / hop) / 2) log-mel frames
// (the audio zero padded when the front end needs more samples for F frames), each with its deltas
// (x[t + 1] - x[t - 1]) / 2 over repeated edge frames, stacked in pairs into T = F / 2 rows that read
// mel(2j), delta(2j), mel(2j + 1), delta(2j + 1). Fills `features` with T x input_dim values and `T`:
// 0, 1 for null or too short audio, the front end's status, or 4 when its output has another shape.
int compute_granite5_features(const MelFrontend& frontend, const Granite5CtcHParams& hp, const float* samples,
                              int64_t n_samples, int n_threads, std::vector<float>& features, int32_t& T);

}  // namespace zelcor::granite5_ctc
