#pragma once

#include <ggml.h>

#include "core/conformer/fastconformer_weights.h"
#include "core/lm/decoder_weights.h"
#include "models/canary_qwen/canary_qwen_hparams.h"

namespace zelcor::canary_qwen {

// The FastConformer encoder's tensors (pre_encode, enc_blocks), the linear projector into the
// decoder's width, then the decoder (per-head q and k norms, the head tied to the token embedding).
struct CanaryQwenWeights : FastConformerWeights {
  ggml_tensor* proj_w = nullptr;  // [d_model, output_dim]
  ggml_tensor* proj_b = nullptr;  // [output_dim]
  DecoderWeights decoder;
};

// The decoder's geometry.
DecoderShape decoder_shape(const CanaryQwenHparams& hp);

// The decoder's attention geometry as the causal_lm blocks take it.
CausalLmHparams decoder_hparams(const CanaryQwenHparams& hp);

// Binds and checks every tensor of the file (names, types, shapes): the encoder, the projector,
// then the decoder. 0, or 4 at the first refusal (logged).
int bind_tensors(ggml_context* ctx, const CanaryQwenHparams& hp, CanaryQwenWeights& w);

}  // namespace zelcor::canary_qwen
