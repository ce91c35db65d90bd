#pragma once

#include <cstdint>
#include <vector>

#include "models/medasr/medasr_hparams.h"
#include "models/medasr/medasr_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

namespace zelcor::medasr {

// The nodes of the encoder graph and the bytes of a compute context that holds it: the tested budget,
// grown with the model's layers.
size_t medasr_encoder_nodes(const MedAsrHParams& hp);
size_t medasr_encoder_context_bytes(const MedAsrHParams& hp);

// The encoder graph of one run and the tensors a run fills or reads.
struct MedAsrGraph {
  ggml_tensor* mel_in = nullptr;          // "mel.in" [num_mels, T, 1, B]
  ggml_tensor* positions = nullptr;       // "enc.positions" I32 [T_enc]
  std::vector<ggml_tensor*> bn_scale;     // "enc.block.<l>.conv_bn.scale" [hidden]
  std::vector<ggml_tensor*> bn_shift;     // "enc.block.<l>.conv_bn.bias" [hidden]
  ggml_tensor* attn_mask = nullptr;       // "enc.attn_pad_mask" [T_enc, 1, 1, B], a padded batch only
  ggml_tensor* conv_mask = nullptr;       // "enc.conv_pad_mask" [T_enc, 1, B, 1], a padded batch only
  ggml_tensor* subsampled = nullptr;      // "enc.subsampling.out" [hidden, T_enc, B]
  std::vector<ggml_tensor*> block0_taps;  // post_ff1, post_attn, post_conv, post_ff2 of layer 0
  std::vector<ggml_tensor*> block_out;    // "enc.block.<l>.out"
  ggml_tensor* out_norm = nullptr;        // "enc.out_norm.out" [hidden, T_enc, B]
  ggml_tensor* raw_logits = nullptr;      // "enc.ctc_logits.raw" [vocab_size, T_enc, B]
  ggml_tensor* logits = nullptr;          // "enc.ctc_logits" [T_enc, vocab_size, B]
  ggml_tensor* out = nullptr;             // the node the graph was expanded from
  ggml_cgraph* graph = nullptr;
  bool flash = false;  // attention through ggml_flash_attn_ext
};

// The encoder over T mel frames of B utterances (pad masks only for B > 1 with `masks`): subsampling
// by four, the conformer layers, the output norm and the CTC projection. The record has no graph for
// a null context or T < 1 (logged), and no logits without layers. The caller makes sure T gives at
// least one encoder frame.
MedAsrGraph build_medasr_encoder(ggml_context* ctx, const MedAsrWeights& w, const MedAsrHParams& hp,
                                 int32_t T, const char* backend_name, int32_t B, bool masks);

}  // namespace zelcor::medasr
