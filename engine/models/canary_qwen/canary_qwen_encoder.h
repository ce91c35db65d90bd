#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <ggml.h>

#include "models/canary_qwen/canary_qwen_hparams.h"
#include "models/canary_qwen/canary_qwen_weights.h"

namespace zelcor::canary_qwen {

// The encoder graph of one utterance; members are null when the builder refused or the model has
// no such tap.
struct CanaryQwenEncoderGraph {
  ggml_tensor* mel_in = nullptr;   // "mel.in" [n_mel_frames, 128]
  ggml_tensor* pos_emb = nullptr;  // "pos_emb.in" [d_model, 2T - 1], with encoder layers only
  ggml_tensor* output = nullptr;   // "perception.proj.out" [output_dim, T]
  // Debug taps.
  ggml_tensor* pre_encode = nullptr;  // "enc.pre_encode.out" [d_model, T]
  ggml_tensor* block_first = nullptr;  // "enc.block.0.out"
  ggml_tensor* block_mid = nullptr;    // "enc.block.<n_layers / 2>.out", for an index of 1 or more
  ggml_tensor* block_last = nullptr;   // "enc.block.<n - 1>.out", for an index of 1 or more
  ggml_tensor* final = nullptr;        // "enc.final" [T, d_model], the encoder's output transposed
  ggml_cgraph* graph = nullptr;
};

// The subsampling by 8, the conformer layers with full relative-position attention (flash when
// `flash`, its K/V cast to F16 unless the key weights are F32) and the linear projector, over
// n_mel_frames frames of 128 mel bands. The pointwise convolutions run direct unless the backend
// or the environment says otherwise (use_direct_pointwise_conv), the depthwise ones direct unless
// ZELCOR_CONV_NO_DIRECT_DW is set without ZELCOR_CONV_DIRECT_DW; on the CPU the subsampling and
// the convolution module run channels-last. Refuses (logged, no graph) a null
// context or no frames ("canary_qwen encoder: invalid arg (ctx=%p, n_mel_frames=%d)") and a
// geometry other than subsampling 8 over 128 mels ("canary_qwen encoder: unsupported geometry
// subsampling_factor=%d num_mels=%d").
CanaryQwenEncoderGraph build_encoder_graph(ggml_context* ctx, const CanaryQwenWeights& w, const CanaryQwenHparams& hp,
                                           int32_t n_mel_frames, bool flash, const char* backend_name);

// The relative-position table of T encoder frames: 2T - 1 rows of d_model values, for the
// positions T - 1 down to 1 - T (rel_pos_table).
std::vector<float> relative_position_table(int32_t d_model, int32_t frames);

}  // namespace zelcor::canary_qwen
