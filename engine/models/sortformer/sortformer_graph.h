#pragma once

#include <ggml.h>

#include "core/conformer/fastconformer_encoder.h"
#include "models/sortformer/sortformer_hparams.h"
#include "models/sortformer/sortformer_weights.h"

// The graph pieces after the encoder, shared by every run.
namespace zelcor::sortformer {

// The encoder's options: scaled input, the file's sizes, unlimited attention context, flash
// attention when asked but on the CPU (the graphs are unmasked: unmasked_encoder_flash), and the
// direct convolution kernels where the backend takes them: pointwise unless Vulkan, depthwise in
// the layers always and in the subsampling unless Metal (each switch overridable from the
// environment). The first subsampling convolution is the general one. On the CPU the subsampling
// and the convolution module run channels-last.
FastConformerOptions sortformer_encoder_options(const SortformerHParams& hp, const char* backend_name, bool flash);

// A post-LN transformer block over x [H, T] with n_heads heads of hd = H / n_heads: queries and keys
// each scaled by hd^(-1/4), softmax over the keys without a mask, then
// x1 = LN1(W_out context + b_out + x) and LN2(W_ff_out ReLU(W_ff_in x1 + b_ff_in) + b_ff_out + x1).
// Result [H, T].
ggml_tensor* sortformer_transformer_block(ggml_context* ctx, const TransformerBlockWeights& w, ggml_tensor* x,
                                          int32_t n_heads);

struct SortformerHeadGraph {
  ggml_tensor* projected = nullptr;    // "enc.encoder_proj.out" [H, T]
  ggml_tensor* transformed = nullptr;  // "enc.transformer.out" [H, T]
  ggml_tensor* probs = nullptr;        // "diar.preds" [S, T]: speaker slot s speaks in frame t
};

// The head over the encoder output x [D, T]: the projection to H, the transformer blocks, ReLU,
// fc1, ReLU, the single-speaker head and a sigmoid.
SortformerHeadGraph sortformer_head(ggml_context* ctx, const SortformerHeadWeights& w, const SortformerHParams& hp,
                                    ggml_tensor* x);

}  // namespace zelcor::sortformer
