#pragma once

#include <cstdint>
#include <vector>

namespace zelcor {
class MelFrontend;
}

namespace zelcor::granite_nar {

// Log-mel frames stacked in pairs: row t holds every mel bin of frame 2t, then of frame 2t + 1 (an
// odd last frame is dropped). 0; 1 without samples or with fewer than 2 frames; 4 when the front
// end's buffer is shorter than its frame count (logged); else the front end's status.
int stack_mel_frames(const MelFrontend& frontend, const float* samples, int64_t n_samples, int32_t n_threads,
                     std::vector<float>& out, int32_t& n_frames);

}  // namespace zelcor::granite_nar
