#pragma once

#include <cstdint>
#include <vector>

#include "models/moonshine/moonshine_hparams.h"
#include "models/moonshine/moonshine_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

namespace zelcor::moonshine {

// The nodes of the encoder graph and the bytes of a compute context that holds it: the tested budget,
// grown with the model's layers.
size_t moonshine_encoder_nodes(const MoonshineHParams& hp);
size_t moonshine_encoder_context_bytes(const MoonshineHParams& hp);

struct MoonshineEncoderGraph {
  ggml_tensor* audio = nullptr;      // "enc.audio.in" F32 [N], the raw samples
  ggml_tensor* positions = nullptr;  // "enc.pos_ids" I32 [T_enc], 0 ... T_enc - 1
  ggml_tensor* output = nullptr;     // "enc.final" F32 [d, T_enc]
  // Debug taps in order: the audio, "enc.conv1.out", "enc.groupnorm.out", "enc.conv2.out",
  // "enc.conv3.out", "enc.block.<i>.out" for each block, "enc.final".
  std::vector<ggml_tensor*> taps;
  ggml_cgraph* graph = nullptr;
  int32_t T_enc = 0;
};

// The encoder of `n_samples` raw samples: the convolution stem (tanh, one-group GroupNorm, two GELU
// convolutions), pre-norm blocks with partial rotary bidirectional attention, the final norm. An
// empty record (no graph) after a logged refusal: no context or samples, or input too short. Heads
// attend at their width on a backend of `device_kind`.
MoonshineEncoderGraph build_moonshine_encoder(ggml_context* ctx, const MoonshineWeights& w,
                                              const MoonshineHParams& hp, int32_t n_samples, bool flash,
                                              int32_t device_kind);

}  // namespace zelcor::moonshine
