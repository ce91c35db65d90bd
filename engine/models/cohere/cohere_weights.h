#pragma once

#include <cstdint>
#include <vector>

#include <ggml.h>

#include "core/conformer/fastconformer_weights.h"
#include "models/cohere/cohere_hparams.h"

namespace zelcor::cohere {

struct CohereDecoderBlock {
  ggml_tensor *norm_self_w = nullptr, *norm_self_b = nullptr;
  ggml_tensor *self_q_w = nullptr, *self_q_b = nullptr, *self_k_w = nullptr, *self_k_b = nullptr;
  ggml_tensor *self_v_w = nullptr, *self_v_b = nullptr, *self_out_w = nullptr, *self_out_b = nullptr;
  ggml_tensor *norm_cross_w = nullptr, *norm_cross_b = nullptr;
  ggml_tensor *cross_q_w = nullptr, *cross_q_b = nullptr, *cross_k_w = nullptr, *cross_k_b = nullptr;
  ggml_tensor *cross_v_w = nullptr, *cross_v_b = nullptr, *cross_out_w = nullptr, *cross_out_b = nullptr;
  ggml_tensor *norm_ff_w = nullptr, *norm_ff_b = nullptr;
  ggml_tensor *ff_in_w = nullptr, *ff_in_b = nullptr, *ff_out_w = nullptr, *ff_out_b = nullptr;
};

// The FastConformer encoder's tensors (pre_encode, enc_blocks), then the projection and the decoder.
struct CohereWeights : FastConformerWeights {
  ggml_tensor *enc_dec_proj_w = nullptr, *enc_dec_proj_b = nullptr;
  ggml_tensor* token_embedding = nullptr;  // [d, V], also the output head
  ggml_tensor* pos_enc = nullptr;          // [d, max_seq_len]
  ggml_tensor *embed_norm_w = nullptr, *embed_norm_b = nullptr;
  std::vector<CohereDecoderBlock> dec_blocks;
  ggml_tensor *final_norm_w = nullptr, *final_norm_b = nullptr;
  ggml_tensor* head_bias = nullptr;  // [V]
  int64_t vocab_rows = 0;
};

// Binds and checks every tensor of the file (names, types, shapes): 0, or 4 at the first refusal
// (logged).
int bind_cohere_weights(ggml_context* ctx, const CohereHParams& hp, CohereWeights& w);

}  // namespace zelcor::cohere
