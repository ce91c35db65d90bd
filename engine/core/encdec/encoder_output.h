#pragma once

#include <cstdint>
#include <vector>

struct ggml_tensor;

namespace zelcor {

// Copies a computed encoder output [d, frames] to `host` and sets `frames`: 0, or 4 when either
// size is below 1 ("<caller>: encoder output has degenerate shape [d, frames]", logged).
int read_encoder_output(const ggml_tensor* out, const char* caller, std::vector<float>& host,
                        int32_t& frames);

}  // namespace zelcor
