#pragma once

#include <vector>

#include "core/encdec/encoder_block_weights.h"
#include "core/encdec/rotary_decoder.h"
#include "models/moonshine_streaming/moonshine_streaming_hparams.h"

struct ggml_context;
struct ggml_tensor;

namespace zelcor::moonshine_streaming {

using MoonshineStreamingEncoderBlock = EncoderBlockWeights;

// Pointers into the weights context. The decoder's are those of the shared rotary decoder, with the
// output head of its own.
struct MoonshineStreamingWeights {
  ggml_tensor* comp_log_k = nullptr;  // [1]
  ggml_tensor* linear = nullptr;      // [frame_len, E]
  ggml_tensor* conv1_w = nullptr;     // [5, E, 2E]
  ggml_tensor* conv1_b = nullptr;
  ggml_tensor* conv2_w = nullptr;  // [5, 2E, E]
  ggml_tensor* conv2_b = nullptr;
  ggml_tensor* enc_final_norm = nullptr;
  std::vector<MoonshineStreamingEncoderBlock> enc_blocks;
  ggml_tensor* pos_emb = nullptr;       // [E, max_position_embeddings]
  ggml_tensor* adapter_proj = nullptr;  // [E, D]; null unless adapter_has_proj
  RotaryDecoderWeights decoder;
};

// The decoder's sizes from the hyperparameters.
RotaryDecoderShape decoder_shape(const MoonshineStreamingHParams& hp);

// Checks and binds every tensor in table order: the embedder, the encoder's final norm and blocks,
// the adapter, then the decoder (token embedding, final norm, output head, blocks). 0, 1 without a
// context, or 4 at the first tensor missing, of another type or shape.
int bind_tensors(ggml_context* ctx, const MoonshineStreamingHParams& hp, MoonshineStreamingWeights& w);

}  // namespace zelcor::moonshine_streaming
