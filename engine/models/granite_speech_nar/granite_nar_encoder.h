#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "models/granite_speech_nar/granite_nar_hparams.h"
#include "models/granite_speech_nar/granite_nar_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

namespace zelcor::granite_nar {

struct GraniteNarEncoderGraph {
  ggml_tensor* mel_in = nullptr;      // "enc.mel_in" [input_dim, T]
  ggml_tensor* pos_rows = nullptr;    // "enc.pos_rows" I32 [2 S - 1]
  ggml_tensor* block_mask = nullptr;  // "enc.last_block_mask" [S, S, 1, n_blocks]
  ggml_tensor* zero_pad = nullptr;    // "enc.zero_pad" [hidden, n_blocks S - T], when the blocks overrun T
  ggml_tensor* cat_out = nullptr;          // "enc.cat_out" [hidden x captures, T]
  ggml_tensor* ctc_logits = nullptr;       // "enc.ctc_logits" [output_dim, T], the middle layer's head
  ggml_tensor* ctc_bpe_logits = nullptr;   // "enc.ctc_bpe_logits" [bpe_output_dim, T]
  ggml_tensor* mid_blank_probs = nullptr;  // "enc.mid_blank_probs" [T]
  ggml_cgraph* graph = nullptr;
  std::vector<std::pair<std::string, ggml_tensor*>> taps;  // kept while dumping, in dump order
  int64_t n_blocks = 0;
  int64_t last_block_len = 0;
};

// The encoder layer an entry of layer_indices captures: i - 1 for i >= 1, i + n_layers for i < 0 and
// 0 for 0 (so 0 and 1 both name the first layer). The result may lie outside the layers.
int32_t capture_layer(int32_t index, int32_t n_layers);

// The layer after which the middle CTC head conditions the stream: n_layers / 2 - 1.
inline int32_t self_conditioning_layer(int32_t n_layers) { return n_layers / 2 - 1; }

// The conformer over T stacked frames with its two CTC heads and the captures the projector reads.
// A record without graph when an entry of layer_indices names no layer ("granite_nar encoder:
// missing capture for layer index %d"), the list is empty, or a piece cannot be built (logged).
GraniteNarEncoderGraph build_encoder_graph(ggml_context* ctx, const GraniteNarWeights& w,
                                           const GraniteNarHparams& hp, int64_t T);

}  // namespace zelcor::granite_nar
