#pragma once

#include <cstdint>
#include <vector>

#include <ggml.h>

#include "core/conformer/fastconformer_weights.h"
#include "models/canary/canary_hparams.h"

namespace zelcor::canary {

struct CanaryDecoderLayer {
  ggml_tensor *norm1_w = nullptr, *norm1_b = nullptr, *norm2_w = nullptr, *norm2_b = nullptr;
  ggml_tensor *norm3_w = nullptr, *norm3_b = nullptr;
  ggml_tensor *self_q_w = nullptr, *self_q_b = nullptr, *self_k_w = nullptr, *self_k_b = nullptr;
  ggml_tensor *self_v_w = nullptr, *self_v_b = nullptr, *self_o_w = nullptr, *self_o_b = nullptr;
  ggml_tensor *cross_q_w = nullptr, *cross_q_b = nullptr, *cross_k_w = nullptr, *cross_k_b = nullptr;
  ggml_tensor *cross_v_w = nullptr, *cross_v_b = nullptr, *cross_o_w = nullptr, *cross_o_b = nullptr;
  ggml_tensor *ffn_up_w = nullptr, *ffn_up_b = nullptr, *ffn_down_w = nullptr, *ffn_down_b = nullptr;
};

// The FastConformer encoder's tensors (pre_encode, enc_blocks), the optional projection into the
// decoder width, then the decoder.
struct CanaryWeights : FastConformerWeights {
  ggml_tensor *enc_proj_w = nullptr, *enc_proj_b = nullptr;  // with encoder_decoder_proj only
  ggml_tensor* token_embedding = nullptr;                    // [d, V]
  ggml_tensor* pos_enc = nullptr;                            // [d, max_position]
  ggml_tensor *embed_norm_w = nullptr, *embed_norm_b = nullptr;
  std::vector<CanaryDecoderLayer> layers;
  ggml_tensor *final_norm_w = nullptr, *final_norm_b = nullptr;
  ggml_tensor *head_w = nullptr, *head_b = nullptr;  // [d, V], [V]
};

// Binds and checks every tensor of the file (names, types, shapes): 0, or 4 at the first refusal
// (logged).
int bind_canary_weights(ggml_context* ctx, const CanaryHParams& hp, CanaryWeights& w);

}  // namespace zelcor::canary
