#pragma once

#include <cstdint>

#include "models/qwen3_asr/qwen3_asr_chunking.h"
#include "models/qwen3_asr/qwen3_asr_hparams.h"
#include "models/qwen3_asr/qwen3_asr_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

// The audio encoder's graphs: a stem of three stride-2 convolutions over each chunk of mel frames,
// positions that restart in every chunk, pre-norm transformer blocks over all of an utterance's
// tokens, a final norm and a two-layer GELU projector to the decoder's width.
namespace zelcor::qwen3_asr {

// One utterance. Inputs: "enc.mel_in" F32 [chunk_frames, num_mel_bins, 1, n_chunks] (chunk_mel),
// "enc.pos_emb.in" F32 [d_model, tokens_per_chunk] (encoder_sinusoids), "enc.attn_mask.in"
// [n_audio_tokens, n_audio_tokens], F16 with flash attention, else F32. Output "enc.proj.out" F32
// [output_dim, n_audio_tokens]. The taps are kept as outputs while tensor dumping is on.
struct QwenAsrEncoderGraph {
  ggml_tensor* mel_in = nullptr;
  ggml_tensor* pos_in = nullptr;
  ggml_tensor* mask_in = nullptr;
  ggml_tensor* out = nullptr;
  ggml_tensor* subsample_out = nullptr;   // "enc.subsample.out" [d_model, W, n_chunks]
  ggml_tensor* pos_add_out = nullptr;     // "enc.pos_add.out" [d_model, n_audio_tokens]
  ggml_tensor* block0_out = nullptr;      // "enc.block.0.out"
  ggml_tensor* block_last_out = nullptr;  // "enc.block.<last>.out"
  ggml_tensor* ln_post_out = nullptr;     // "enc.ln_post.out"
  ggml_cgraph* graph = nullptr;
  QwenAsrChunking chunking;
};

// Null members after a refusal, which is logged.
QwenAsrEncoderGraph build_encoder_graph(ggml_context* ctx, const QwenAsrWeights& w, const QwenAsrHparams& hp,
                                        const QwenAsrChunking& chunking, bool flash);

// x + attention(LN(x)) with biased projections and scale 1 / sqrt(head_dim), then
// y + fc2(GELU(fc1(LN(y)))); x is [d_model, T] or [d_model, T, B], the mask [T, T] or [T, T, 1, B].
ggml_tensor* encoder_block(ggml_context* ctx, ggml_tensor* x, ggml_tensor* mask, const QwenAsrEncoderLayer& l,
                           int32_t d_model, int32_t n_heads, bool flash);

// n_batch utterances of up to n_chunks_max chunks each. "enc.mel_in" holds n_batch x n_chunks_max
// chunk images, utterance b in slots b n_chunks_max onward; "enc.attn_mask.in" is
// [tokens_per_slot, tokens_per_slot, 1, n_batch] and hides each utterance's padding; the output
// "enc.proj.out" is [output_dim, tokens_per_slot, n_batch], untrimmed.
struct QwenAsrBatchedEncoderGraph {
  ggml_tensor* mel_in = nullptr;
  ggml_tensor* pos_in = nullptr;
  ggml_tensor* mask_in = nullptr;
  ggml_tensor* out = nullptr;
  ggml_cgraph* graph = nullptr;
  int32_t n_batch = 0;
  int32_t n_chunks_max = 0;
  int32_t tokens_per_chunk = 0;
  int32_t tokens_per_slot = 0;
};

QwenAsrBatchedEncoderGraph build_encoder_graph_batched(ggml_context* ctx, const QwenAsrWeights& w,
                                                       const QwenAsrHparams& hp, int32_t n_chunks_max,
                                                       int32_t n_batch, bool flash);

}  // namespace zelcor::qwen3_asr
