#pragma once

#include <cstdint>

#include <ggml.h>

#include "core/sanm/sanm_stack.h"
#include "models/sensevoice/sensevoice_hparams.h"
#include "models/sensevoice/sensevoice_weights.h"

namespace zelcor::sensevoice {

// Rows the encoder puts in front of each utterance's feature rows.
inline constexpr int32_t kQueryPrefixRows = 4;

// The encoder graph of one run and the tensors the run fills or reads; T' = T + 4. Members are null
// when the builder refused.
struct SenseVoiceGraph {
  ggml_tensor* features = nullptr;       // "frontend.in" [d_input, T, B]
  ggml_tensor* attn_mask = nullptr;      // "batch.attn_pad_mask" [T', 1, 1, B], padded batches only
  ggml_tensor* conv_mask = nullptr;      // "batch.conv_pad_mask" [1, T', B], padded batches only
  ggml_tensor* lid_idx = nullptr;        // "prefix.lid_idx" I32 [1]
  ggml_tensor* event_emo_idx = nullptr;  // "prefix.event_emo_idx" I32 [2]
  ggml_tensor* textnorm_idx = nullptr;   // "prefix.textnorm_idx" I32 [1]
  ggml_tensor* positions = nullptr;      // "pe.in" [d_input, T']
  ggml_tensor* lid_emb = nullptr;        // taps
  ggml_tensor* event_emo_emb = nullptr;
  ggml_tensor* textnorm_emb = nullptr;
  ggml_tensor* with_prefix = nullptr;
  ggml_tensor* embedded = nullptr;
  sanm::SanmStackTaps stack;
  ggml_tensor* logits = nullptr;  // "ctc.logits.raw"
  ggml_tensor* out = nullptr;     // "ctc.log_probs" [vocab_size, T', B]
  ggml_cgraph* graph = nullptr;
};

// The nodes of the encoder graph and the bytes of a compute context that holds it: the tested budget,
// grown with the model's layers.
size_t sensevoice_encoder_nodes(const SenseVoiceHParams& hp);
size_t sensevoice_encoder_context_bytes(const SenseVoiceHParams& hp);

// Builds the encoder over T feature rows of B utterances, with the attention and memory masks of a
// padded batch when `masks` is set and B > 1. Refuses a null context, T < 1 or B < 1 (logged).
SenseVoiceGraph build_sensevoice_encoder(ggml_context* ctx, const SenseVoiceWeights& w,
                                         const SenseVoiceHParams& hp, int32_t T, int32_t B, bool masks);

}  // namespace zelcor::sensevoice
