#pragma once

#include <cstdint>
#include <vector>

#include "core/blocks/biased_transformer_block.h"
#include "core/lm/decoder_weights.h"
#include "models/qwen3_asr/qwen3_asr_hparams.h"

struct ggml_context;
struct ggml_tensor;

namespace zelcor::qwen3_asr {

// One pre-norm transformer block of the audio encoder.
using QwenAsrEncoderLayer = BiasedTransformerBlock;

struct QwenAsrWeights {
  ggml_tensor* conv_w[3] = {};        // [3, 3, 1, C], then [3, 3, C, C] twice
  ggml_tensor* conv_b[3] = {};        // [C]
  ggml_tensor* conv_out_w = nullptr;  // [C M', D]
  std::vector<QwenAsrEncoderLayer> enc_layers;
  ggml_tensor* ln_post_w = nullptr;
  ggml_tensor* ln_post_b = nullptr;
  ggml_tensor* proj1_w = nullptr;  // [D, D]
  ggml_tensor* proj1_b = nullptr;
  ggml_tensor* proj2_w = nullptr;  // [D, O]
  ggml_tensor* proj2_b = nullptr;
  DecoderWeights dec;  // tied head: the logits read dec.token_embd.weight
};

// The mel bins left after the stem's three stride-2 convolutions.
int32_t stem_mel_bins(int32_t num_mel_bins);

// Binds the encoder's tensors, then the decoder's ("dec.blocks.<i>.*" with per-head q and k
// norms, an embedding of any type, tied head). 0, or 4 after the first refusal is logged.
int bind_tensors(ggml_context* ctx, const QwenAsrHparams& hp, QwenAsrWeights& w);

}  // namespace zelcor::qwen3_asr
