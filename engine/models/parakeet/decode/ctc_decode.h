#pragma once

#include <cstdint>
#include <vector>

#include "models/parakeet/decode/parakeet_decoder.h"

namespace zelcor::parakeet {

// Greedy CTC decoding of T rows of D floats: log-probabilities of the head's projection, then the
// collapse of repeats and blanks; each token carries exp(its log-probability), its frame and
// duration 1. Appends to `out`. 1 for missing frames, T or D below 1, or a D other than the head's
// (logged); otherwise 0.
int decode_ctc(const CtcHead& head, const float* frames, int32_t T, int32_t D, std::vector<EmittedToken>& out);

}  // namespace zelcor::parakeet
