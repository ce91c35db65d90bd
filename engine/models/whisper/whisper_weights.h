#pragma once

#include <vector>

#include "core/blocks/audio_encoder.h"
#include "models/whisper/whisper_hparams.h"

struct ggml_context;
struct ggml_tensor;

namespace zelcor::whisper {

// The tensors of one encoder block. The key projection has no bias.
using WhisperEncoderBlock = AudioEncoderLayer;

// Weights of one attention of a decoder block (no key bias).
struct WhisperAttention {
  ggml_tensor *norm_w = nullptr, *norm_b = nullptr;
  ggml_tensor *q_w = nullptr, *q_b = nullptr, *k_w = nullptr, *v_w = nullptr, *v_b = nullptr;
  ggml_tensor *out_w = nullptr, *out_b = nullptr;
};

struct WhisperDecoderBlock {
  WhisperAttention self, cross;
  ggml_tensor *ffn_norm_w = nullptr, *ffn_norm_b = nullptr;
  ggml_tensor *fc1_w = nullptr, *fc1_b = nullptr, *fc2_w = nullptr, *fc2_b = nullptr;
};

struct WhisperWeights {
  ggml_tensor* mel_filterbank = nullptr;
  ggml_tensor* window = nullptr;
  ggml_tensor *conv0_w = nullptr, *conv0_b = nullptr, *conv1_w = nullptr, *conv1_b = nullptr;
  ggml_tensor* enc_pos_emb = nullptr;
  ggml_tensor *enc_final_norm_w = nullptr, *enc_final_norm_b = nullptr;
  std::vector<WhisperEncoderBlock> enc_blocks;
  ggml_tensor* token_embedding = nullptr;  // also the output head
  ggml_tensor* dec_pos_emb = nullptr;
  ggml_tensor *dec_final_norm_w = nullptr, *dec_final_norm_b = nullptr;
  std::vector<WhisperDecoderBlock> dec_blocks;
};

// Finds and checks every tensor by name, type and shape: 0; 1 for a NULL context; 4 at the first
// refusal, with the reason logged.
int bind_whisper_tensors(ggml_context* ctx, const WhisperHParams& hp, WhisperWeights& w);

}  // namespace zelcor::whisper
