#pragma once

#include <cstdint>
#include <vector>

#include "core/frontend/mel_frontend.h"

namespace zelcor::granite {

// The encoder input of n_samples of audio: the front end's log-mel frames (an odd last frame
// dropped) stacked in pairs, stacked frame i holding the num_mels values of frame 2i and then those
// of frame 2i + 1. Replaces `stacked` with T x 2 num_mels values and sets T. 0; 1 for null or too
// little audio (fewer than two frames); the front end's status; 4 for a mel buffer narrower than
// its frame count (logged).
int stack_mel_frames(const MelFrontend& frontend, const float* samples, int64_t n_samples, int n_threads,
                     std::vector<float>& stacked, int32_t& frames);

}  // namespace zelcor::granite
