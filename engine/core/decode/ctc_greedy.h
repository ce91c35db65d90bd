#pragma once

#include <cstdint>
#include <vector>

// Greedy CTC decoding on the host: the projection of the encoder rows, log-probabilities, and the
// collapse of repeats and blanks.
namespace zelcor {

// logits (T rows of C) = bias + weight · row for every encoder row (T rows of D); weight holds C rows
// of D. `logits` is resized.
void ctc_logits(const float* rows, int32_t T, int32_t D, const float* weight, const float* bias, int32_t C,
                std::vector<float>& logits);

// Each of the T rows of C values becomes log-probabilities in place: minus (max + ln Σ exp(x − max)),
// the sum in double precision.
void log_softmax_rows(float* values, int32_t T, int32_t C);

// The collapse of T rows of C scores: each frame's token is its first maximum; it is emitted with
// its frame when it differs from the previous frame's token and is not `blank` (a blank between
// two equal tokens lets the second be emitted). `ids` and `frames` are emptied first.
void ctc_greedy_collapse(const float* scores, int32_t T, int32_t C, int32_t blank, std::vector<int32_t>& ids,
                         std::vector<int32_t>& frames);

}  // namespace zelcor
