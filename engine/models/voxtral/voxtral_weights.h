#pragma once

#include <vector>

#include "core/blocks/audio_encoder.h"
#include "core/lm/decoder_weights.h"
#include "models/voxtral/voxtral_hparams.h"

struct ggml_context;
struct ggml_tensor;

namespace zelcor::voxtral {

// The tensors of a Voxtral file, non-owning handles into the model's weight context.
struct VoxtralWeights {
  ggml_tensor *conv0_w = nullptr, *conv0_b = nullptr, *conv1_w = nullptr, *conv1_b = nullptr;
  ggml_tensor* pos_emb = nullptr;  // [d_model, max_source_positions]
  ggml_tensor *ln_post_w = nullptr, *ln_post_b = nullptr;
  std::vector<AudioEncoderLayer> enc_layers;
  ggml_tensor* proj_linear_1 = nullptr;  // [input_dim, hidden_size]
  ggml_tensor* proj_linear_2 = nullptr;  // [hidden_size, hidden_size]
  DecoderWeights decoder;                // dec.blocks.%d.*, with its own dec.output.weight
};

// The decoder's geometry as the core's decoder tensors take it.
DecoderShape decoder_shape(const VoxtralHparams& hp);

// The decoder's attention and norm settings as the core's decoder blocks take them.
CausalLmHparams decoder_hparams(const VoxtralHparams& hp);

// Finds and checks every tensor by name, type and shape in file order: the encoder, the projector,
// then the decoder with its output matrix (required whatever tie_word_embeddings says). 0, or 4 at
// the first refusal with its reason logged.
int bind_tensors(ggml_context* ctx, const VoxtralHparams& hp, VoxtralWeights& w);

}  // namespace zelcor::voxtral
