#pragma once

#include <ggml.h>

#include "core/sanm/sanm_stack.h"
#include "models/sensevoice/sensevoice_hparams.h"

namespace zelcor::sensevoice {

// The model's tensors, in file order.
struct SenseVoiceWeights {
  ggml_tensor* cmvn_shift = nullptr;   // [d_input]
  ggml_tensor* cmvn_scale = nullptr;   // [d_input]
  ggml_tensor* query_embed = nullptr;  // [d_input, kQueryRows]
  sanm::SanmStackWeights encoder;
  ggml_tensor* ctc_w = nullptr;  // [d_model, vocab_size]
  ggml_tensor* ctc_b = nullptr;  // [vocab_size]
};

// Binds and checks every tensor (names, types, shapes): 0, or 4 at the first refusal (logged). A
// vocabulary of no tokens is refused first.
int build_sensevoice_weights(ggml_context* ctx, const SenseVoiceHParams& hp, SenseVoiceWeights& w);

}  // namespace zelcor::sensevoice
