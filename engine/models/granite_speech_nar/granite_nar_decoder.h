#pragma once

#include <cstdint>

#include "models/granite_speech_nar/granite_nar_hparams.h"
#include "models/granite_speech_nar/granite_nar_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

namespace zelcor::granite_nar {

struct GraniteNarDecoderGraph {
  ggml_tensor* audio_in = nullptr;     // "dec.audio_in" [hidden, n_audio]
  ggml_tensor* text_ids = nullptr;     // "dec.text_ids" I32 [n_text]
  ggml_tensor* positions = nullptr;    // "dec.positions" I32 [n_audio + n_text]
  ggml_tensor* flat_embeds = nullptr;  // "dec.flat_embeds" [hidden, n_audio + n_text]
  ggml_tensor* logits = nullptr;       // "dec.text_logits" [vocab, n_text]
  ggml_cgraph* graph = nullptr;
  int32_t n_audio = 0;
  int32_t n_text = 0;
  int32_t n_total = 0;
};

// One pass of the decoder over the audio embeddings followed by the text slots, every position
// attending to every other; the logits of the text slots. A record without graph for a count below 1
// ("granite_nar decoder: invalid (n_audio=%d, n_text=%d)") or when the graph cannot be made (logged).
GraniteNarDecoderGraph build_decoder_graph(ggml_context* ctx, const GraniteNarWeights& w,
                                           const GraniteNarHparams& hp, int32_t n_audio, int32_t n_text);

}  // namespace zelcor::granite_nar
