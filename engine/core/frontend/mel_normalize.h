#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/frontend/mel_frontend_config.h"

namespace zelcor {

enum class MelNormalization { none, per_utterance, global, per_feature };

MelNormalization mel_normalization(const MelFrontendConfig& config);

// True when the log is log10 with the 1e-10 floor that the max-based normalisations expect.
inline bool uses_log10(MelNormalization mode) {
  return mode == MelNormalization::per_utterance || mode == MelNormalization::global;
}

// Applies the configured normalisation in place to the num_mels x frames log-mel matrix.
// n_out is the output frame count of the max-based modes (already checked to lie in
// 1 .. frames); the other modes keep every frame. Leaves num_mels x output frames.
void normalize_log_mel(std::vector<float>& log_mel, size_t frames, size_t n_out, uint64_t n_samples,
                       const MelFrontendConfig& config);

}  // namespace zelcor
