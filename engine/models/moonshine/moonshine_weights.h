#pragma once

#include <vector>

#include "core/encdec/encoder_block_weights.h"
#include "core/encdec/rotary_decoder.h"
#include "models/moonshine/moonshine_hparams.h"

struct ggml_context;
struct ggml_tensor;

namespace zelcor::moonshine {

using MoonshineEncoderBlock = EncoderBlockWeights;

// Pointers into the weights context; the decoder's are those of the shared rotary decoder.
struct MoonshineWeights {
  ggml_tensor* conv0_w = nullptr;  // [k0, 1, c0], no bias
  ggml_tensor* conv1_w = nullptr;  // [k1, c0, c1]
  ggml_tensor* conv1_b = nullptr;
  ggml_tensor* conv2_w = nullptr;  // [k2, c1, c2]
  ggml_tensor* conv2_b = nullptr;
  ggml_tensor* norm_w = nullptr;  // the stem's GroupNorm
  ggml_tensor* norm_b = nullptr;
  ggml_tensor* enc_final_norm = nullptr;
  std::vector<MoonshineEncoderBlock> enc_blocks;
  RotaryDecoderWeights decoder;
};

// The decoder's sizes from the hyperparameters, its heads attending at their width on a backend of
// `device_kind` (the tensors' shapes do not depend on it).
RotaryDecoderShape moonshine_decoder_shape(const MoonshineHParams& hp, int32_t device_kind);

// Checks and binds every tensor in table order: the stem, the encoder's final norm and blocks, then
// the decoder. 0, 1 without a context, or 4 at the first tensor missing, of another type or shape.
int bind_moonshine_weights(ggml_context* ctx, const MoonshineHParams& hp, MoonshineWeights& w);

}  // namespace zelcor::moonshine
