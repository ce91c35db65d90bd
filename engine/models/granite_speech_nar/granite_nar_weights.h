#pragma once

#include <vector>

#include "core/conformer/granite_layer.h"
#include "core/lm/decoder_weights.h"
#include "models/granite_speech_nar/granite_nar_hparams.h"

struct ggml_context;
struct ggml_tensor;

namespace zelcor::granite_nar {

// One conformer layer: the tensors its builder reads (the batch norm's folded scale and shift are
// made at load) and the file's batch-norm statistics they are folded from.
struct GraniteNarEncoderLayer {
  granite_conformer::GraniteLayerWeights layer;
  ggml_tensor *bn_w = nullptr, *bn_b = nullptr, *bn_mean = nullptr, *bn_var = nullptr;
};

struct GraniteNarProjectorLayer {
  ggml_tensor *norm_attn_w = nullptr, *norm_attn_b = nullptr;
  ggml_tensor *q_w = nullptr, *q_b = nullptr, *k_w = nullptr, *k_b = nullptr;
  ggml_tensor *v_w = nullptr, *v_b = nullptr, *o_w = nullptr, *o_b = nullptr;
  ggml_tensor *norm_ffn_w = nullptr, *norm_ffn_b = nullptr;
  ggml_tensor *fc1_w = nullptr, *fc1_b = nullptr, *fc2_w = nullptr, *fc2_b = nullptr;
};

// Non-owning handles into the model's weight context.
struct GraniteNarWeights {
  ggml_tensor *input_linear_w = nullptr, *input_linear_b = nullptr;
  ggml_tensor *ctc_proj_w = nullptr, *ctc_proj_b = nullptr;
  ggml_tensor *ctc_bypass_w = nullptr, *ctc_bypass_b = nullptr;
  ggml_tensor *ctc_bpe_w = nullptr, *ctc_bpe_b = nullptr;
  std::vector<GraniteNarEncoderLayer> encoder;
  std::vector<ggml_tensor*> prj_layer_norm_w, prj_layer_norm_b;  // one per captured layer
  ggml_tensor *layer_projector_w = nullptr, *layer_projector_b = nullptr;
  ggml_tensor *out_norm_w = nullptr, *out_norm_b = nullptr;
  ggml_tensor *out_linear_w = nullptr, *out_linear_b = nullptr;
  ggml_tensor* query = nullptr;             // [P, block_size / downsample_rate, 1]
  ggml_tensor* window_positions = nullptr;  // [P, block_size, 1]
  std::vector<GraniteNarProjectorLayer> projector;
  DecoderWeights decoder;  // the head is the token embedding
};

// The decoder's shape and tensor names as the core's decoder binder reads them.
DecoderShape decoder_shape(const GraniteNarHparams& hp);
DecoderNaming decoder_naming();

// Binds and checks every tensor in file order: encoder, projector, decoder. 0, or 4 at the first
// refusal (logged).
int bind_tensors(ggml_context* ctx, const GraniteNarHparams& hp, GraniteNarWeights& w);

}  // namespace zelcor::granite_nar
