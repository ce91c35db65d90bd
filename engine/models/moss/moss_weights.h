#pragma once

#include <vector>

#include "core/blocks/audio_encoder.h"
#include "core/lm/decoder_weights.h"
#include "models/moss/moss_hparams.h"

struct ggml_context;
struct ggml_tensor;

namespace zelcor::moss {

// The tensors of a MOSS file, non-owning handles into the model's weight context.
struct MossWeights {
  ggml_tensor *conv0_w = nullptr, *conv0_b = nullptr, *conv1_w = nullptr, *conv1_b = nullptr;
  ggml_tensor* pos_emb = nullptr;  // [d_model, max_source_positions]
  ggml_tensor *final_norm_w = nullptr, *final_norm_b = nullptr;
  std::vector<AudioEncoderLayer> enc_layers;
  ggml_tensor *adaptor_fc1_w = nullptr, *adaptor_fc1_b = nullptr;  // [input_dim, hidden]
  ggml_tensor *adaptor_fc2_w = nullptr, *adaptor_fc2_b = nullptr;  // [hidden, hidden]
  ggml_tensor *adaptor_norm_w = nullptr, *adaptor_norm_b = nullptr;
  DecoderWeights decoder;  // dec.blocks.%d.* with per-head q and k norms; the head is the embedding
};

// The decoder's geometry as the core's decoder tensors take it.
DecoderShape decoder_shape(const MossHparams& hp);

// The decoder's attention and norm parameters as the core's decoder blocks take them; the rotary
// context is max_position_embeddings.
CausalLmHparams decoder_hparams(const MossHparams& hp);

// Finds and checks every tensor by name, type and shape: the encoder, the adaptor, then the decoder,
// whose token embedding may have any type. 0, 1 without a context, or 4 at the first refusal with its
// reason logged.
int bind_tensors(ggml_context* ctx, const MossHparams& hp, MossWeights& w);

}  // namespace zelcor::moss
