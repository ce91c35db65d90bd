#pragma once

#include <cstdint>

#include "core/lm/decoder_block.h"
#include "core/lm/decoder_weights.h"
#include "core/lm/kv_cache.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

// The graphs of one sequence through an audio-language model's causal decoder: the prompt's
// prefill with the audio rows spliced in place of its placeholders, and one greedy step. The input
// rows are scaled by the hyperparameters' embedding scale and the logits by their logits scale.
namespace zelcor {

// A prompt of t_prompt ids whose ids prefix .. prefix + t_enc - 1 are placeholders for the t_enc
// audio rows; suffix ids follow them. With `scattered` the t_enc placeholders may sit anywhere in
// the prompt and prefix and suffix are not used.
struct PrefillShape {
  int32_t t_prompt = 0;
  int32_t t_enc = 0;
  int32_t prefix = 0;
  int32_t suffix = 0;
  bool scattered = false;
};

// Inputs "dec.input_ids" I32 [t_prompt], "dec.enc_out" F32 [hidden, t_enc], "dec.positions" I32
// [t_prompt], "dec.attn_mask" F16 [t_prompt, t_prompt]; output "dec.logits_raw" F32 [vocab], the
// last row's logits through the head. A scattered prompt takes "dec.audio_dense" F32 [hidden,
// t_prompt] (the audio rows at the placeholders, 0 elsewhere) and "dec.keep_mask" F32 [1, t_prompt]
// (0 at the placeholders, 1 elsewhere) in place of "dec.enc_out". The taps are kept as outputs while
// tensor dumping is on.
struct PrefillGraph {
  ggml_tensor* input_ids = nullptr;
  ggml_tensor* audio = nullptr;
  ggml_tensor* keep = nullptr;  // scattered prompts only
  ggml_tensor* positions = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* logits = nullptr;
  ggml_tensor* token_emb = nullptr;       // "dec.token_emb"
  ggml_tensor* audio_injected = nullptr;  // "dec.audio_injected"
  ggml_tensor* block0_out = nullptr;      // "dec.block.0.out"
  ggml_tensor* block_last_out = nullptr;  // "dec.block.<last>.out"
  ggml_tensor* before_head = nullptr;     // "dec.out_before_head"
  ggml_cgraph* graph = nullptr;
  PrefillShape shape;
};

// Every layer through causal_lm::block_prefill from cache position 0 (sequence 0 of 1), the last
// one reduced to the last row when `last_row_only`. Null members after a refusal logged with
// `caller` ("<caller>: invalid arg ...").
PrefillGraph build_prefill_graph(ggml_context* ctx, const DecoderWeights& w, const CausalLmHparams& hp,
                                 const KvCache& cache, const PrefillShape& shape, bool flash,
                                 bool last_row_only, const char* caller);

// A slice of t_chunk prompt rows written at cache rows n_past .. n_past + t_chunk - 1 and attending
// over the first n_past + t_chunk rows. Inputs "dec.chunk.input_ids" I32 [t_chunk],
// "dec.chunk.audio" F32 [hidden, t_chunk] (the audio rows at the chunk's placeholders, zero
// elsewhere), "dec.chunk.keep" F32 [1, t_chunk] (0 at the placeholders, 1 elsewhere),
// "dec.chunk.positions" I32 [t_chunk], "dec.chunk.kv_idx" I64 [t_chunk], "dec.chunk.mask" F16
// [n_past + t_chunk, t_chunk] (causal_lm::prefill_mask); output "dec.logits_raw" F32 [vocab] of the
// chunk's last row, only in the `last` chunk.
struct PrefillChunkGraph {
  ggml_tensor* input_ids = nullptr;
  ggml_tensor* audio = nullptr;
  ggml_tensor* keep = nullptr;
  ggml_tensor* positions = nullptr;
  ggml_tensor* kv_idx = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* logits = nullptr;
  ggml_cgraph* graph = nullptr;
  int32_t t_chunk = 0;
  int32_t n_past = 0;
};

// Every layer through causal_lm::block_verify. Null members after a refusal logged with `caller`.
PrefillChunkGraph build_prefill_chunk_graph(ggml_context* ctx, const DecoderWeights& w,
                                            const CausalLmHparams& hp, const KvCache& cache, int32_t t_chunk,
                                            int32_t n_past, bool last, bool flash, const char* caller);

// Inputs "step.input_id" I32 [1], "step.position" I32 [1], "step.kv_idx" I64 [1], "step.mask" F16
// [max_n_kv, 1]; outputs "step.logits" F32 [vocab] and "step.argmax" I32 [1], computed on the device.
struct StepGraph {
  ggml_tensor* input_id = nullptr;
  ggml_tensor* position = nullptr;
  ggml_tensor* kv_idx = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* logits = nullptr;
  ggml_tensor* argmax = nullptr;
  ggml_cgraph* graph = nullptr;
  int32_t max_n_kv = 0;
};

// One token through every layer's causal_lm::block_step over max_n_kv cache rows. Null members
// after a refusal logged with `caller`.
StepGraph build_step_graph(ggml_context* ctx, const DecoderWeights& w, const CausalLmHparams& hp,
                           const KvCache& cache, int32_t max_n_kv, bool flash, const char* caller);

}  // namespace zelcor
