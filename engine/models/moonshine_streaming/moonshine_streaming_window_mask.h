#pragma once

#include <cstdint>

namespace zelcor::moonshine_streaming {

// The additive sliding-window mask of one encoder layer, T_enc rows (query frames) of T_enc
// columns (key frames), row after row: 0 where column j is open to row i (j <= i and i - j < left,
// or j > i and j - i < right), -infinity elsewhere. A frame sees itself, left - 1 frames before it
// and right - 1 after it.
void fill_window_mask(int32_t T_enc, int32_t left, int32_t right, float* dst);

}  // namespace zelcor::moonshine_streaming
