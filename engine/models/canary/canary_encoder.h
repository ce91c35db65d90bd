#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <ggml.h>

#include "models/canary/canary_hparams.h"
#include "models/canary/canary_weights.h"

namespace zelcor::canary {

// The encoder graph of one utterance. Members are null when the builder refused.
struct CanaryEncoderGraph {
  ggml_tensor* mel_in = nullptr;      // "mel.in" [n_frames, 128]
  ggml_tensor* pos_emb = nullptr;     // "pos_emb.in" [D, 2T - 1]
  ggml_tensor* pre_encode = nullptr;  // "enc.pre_encode.out" [D, T]
  // The named block outputs "enc.block.%d.out" of blocks 0, n_layers / 2 and the last.
  std::vector<std::pair<int32_t, ggml_tensor*>> blocks;
  ggml_tensor* native = nullptr;  // "enc.native" [D, T]
  ggml_tensor* final = nullptr;   // "enc.final" [d, T]: projected, or the native output
  ggml_cgraph* graph = nullptr;
  int32_t frames = 0;  // T
};

struct CanaryEncoderOptions {
  const char* backend_name = "";
  bool flash = false;                       // flash attention in the conformer blocks
  ggml_type flash_kv_type = GGML_TYPE_F16;  // K/V type of flash attention
};

// The nodes of the encoder graph, computed from the model's layers (a conformer layer adds some 130;
// stack_graph_nodes), and the size of a no-allocation context that holds it.
size_t canary_encoder_nodes(const CanaryHParams& hp);
size_t canary_encoder_context_bytes(const CanaryHParams& hp);

// The FastConformer encoder over n_mel_frames frames of 128 mel bands, then the encoder-decoder
// projection when the model has one. Refuses (logged, empty result) a null context, no frames, or
// a geometry other than subsampling 8 over 128 mels.
CanaryEncoderGraph build_canary_encoder(ggml_context* ctx, const CanaryWeights& w, const CanaryHParams& hp,
                                        int32_t n_mel_frames, const CanaryEncoderOptions& o);

}  // namespace zelcor::canary
