#pragma once

#include <cstddef>
#include <cstdint>

#include <ggml.h>

#include "models/gigaam/gigaam_hparams.h"
#include "models/gigaam/gigaam_weights.h"

namespace zelcor::gigaam {

// The encoder graph of one run and the tensors the run fills or reads. Members are null when the
// builder refused.
struct GigaamGraph {
  ggml_tensor* mel_in = nullptr;     // "mel.in" [T, num_mels, B]
  ggml_tensor* mask_s1 = nullptr;    // "enc.pre_encode.mask_s1" [(T - 1) / 2 + 1, 1, B], batches only
  ggml_tensor* mask_s2 = nullptr;    // "enc.pre_encode.mask_s2" [(T - 1) / 4 + 1, 1, B]
  ggml_tensor* attn_mask = nullptr;  // "enc.attn_pad_mask" [T', 1, 1, B], additive
  ggml_tensor* conv_mask = nullptr;  // "enc.conv_pad_mask" [T', 1, B, 1], 1 valid / 0 padded
  ggml_tensor* positions = nullptr;  // "enc.positions" I32 [T'], 0 .. T' - 1
  ggml_tensor* subsample_out = nullptr;
  ggml_tensor* after_attn = nullptr;  // layer 0 taps
  ggml_tensor* after_conv = nullptr;
  ggml_tensor* block0_out = nullptr;
  ggml_tensor* mid_out = nullptr;   // layer n_layers / 2 - 1, when that index is at least 0
  ggml_tensor* last_out = nullptr;  // layer n_layers - 1
  int32_t mid_index = -1;
  int32_t last_index = -1;
  ggml_tensor* encoded = nullptr;  // "rnnt.encoded" [d_model, T', B]
  ggml_tensor* out = nullptr;      // "enc.out" [T', d_model, B]
  ggml_cgraph* graph = nullptr;
};

// Encoder frames after the two stride-2 convolutions.
int32_t gigaam_encoder_frames(int32_t mel_frames);

// Node budget of the graph and the size of a no-allocation context that holds it, both growing
// with the layer count (at least 8192 nodes and 4 MiB).
size_t gigaam_graph_nodes(const GigaamHParams& hp);
size_t gigaam_compute_context_bytes(const GigaamHParams& hp);

// Builds the conformer encoder over T mel frames of B utterances. With `masks` the padded
// positions are masked in the subsampling, the attention and the convolutions. Flash attention is
// used without masks on backends whose name does not contain "CPU".
GigaamGraph build_gigaam_encoder(ggml_context* ctx, const GigaamWeights& w, const GigaamHParams& hp,
                                 int32_t T, const char* backend_name, int32_t B, bool masks);

}  // namespace zelcor::gigaam
