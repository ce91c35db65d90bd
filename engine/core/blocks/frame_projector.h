#pragma once

#include <cstdint>

struct ggml_context;
struct ggml_tensor;

namespace zelcor {

// The audio-to-text projector of the audio-language models: `group` consecutive frames of
// x [width, T, B] (contiguous) stacked into one row of width x group, the T % group trailing frames
// dropped, each row mapped through linear_2 GELU_erf(linear_1 row) without biases.
// linear_1 is [width x group, hidden], linear_2 [hidden, out]; result [out, T / group, B].
ggml_tensor* stacked_frame_projector(ggml_context* ctx, ggml_tensor* x, int64_t group, ggml_tensor* linear_1,
                                     ggml_tensor* linear_2);

}  // namespace zelcor
