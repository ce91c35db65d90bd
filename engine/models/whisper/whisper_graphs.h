#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "models/whisper/whisper_cache.h"
#include "models/whisper/whisper_hparams.h"
#include "models/whisper/whisper_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

// The ggml graphs of a Whisper model. A builder that refuses logs one message and returns a
// result without graph. No graph computes an argmax: tokens are chosen on the host.
namespace zelcor::whisper {

inline constexpr size_t kEncoderNodes = 8192;
inline constexpr size_t kDecoderNodes = 8192;
inline constexpr size_t kCrossKvNodes = 4096;
inline constexpr size_t kBatchedCrossKvNodes = 8192;
inline constexpr size_t kBatchedStepNodes = 16384;

// The most layers one graph covers (the deeper of encoder and decoder): what the graph budgets and the
// run's scheduler are sized from.
int64_t whisper_graph_layers(const WhisperHParams& hp);

// A budget above, tested on the usual depths, grown for files with more layers; and the bytes of a
// compute context that holds the largest graph of the model.
size_t whisper_graph_nodes(const WhisperHParams& hp, size_t floor);
size_t whisper_context_bytes(const WhisperHParams& hp);

// build_decoder_graph_kv flags: end at the raw logits; bits 8 to 15 carry the flash switch.
inline constexpr uint32_t kDecoderRawLogits = 1u;
inline constexpr uint32_t decoder_flash_flag(bool flash) { return flash ? (1u << 8) : 0u; }

struct EncoderGraph {
  ggml_tensor* mel_in = nullptr;     // "enc.mel.in" F32 [n_mels, n_frames]
  ggml_tensor* conv1_out = nullptr;  // "enc.conv1.out" [d, n_frames]
  ggml_tensor* conv2_out = nullptr;  // "enc.conv2.out" [d, T_enc]
  ggml_tensor* pos_emb = nullptr;    // "enc.pos_emb"
  ggml_tensor* embed_out = nullptr;  // "enc.embed.out"
  std::vector<ggml_tensor*> blocks;  // "enc.block.%d.out"
  ggml_tensor* out = nullptr;        // "enc.final" [d, T_enc]
  ggml_cgraph* graph = nullptr;
};

struct DecoderTaps {
  ggml_tensor* token_emb = nullptr;
  ggml_tensor* pos_emb = nullptr;
  ggml_tensor* embed_sum = nullptr;
  std::vector<ggml_tensor*> blocks;
  ggml_tensor* out_before_head = nullptr;
  ggml_tensor* logits_raw = nullptr;
};

struct PlainDecoderGraph {
  ggml_tensor* token_ids = nullptr;    // "dec.token_ids" I32 [seq_len]
  ggml_tensor* encoder_out = nullptr;  // "dec.encoder_out" F32 [d, T_enc]
  ggml_tensor* causal_mask = nullptr;  // "dec.causal_mask" F32 [seq_len, seq_len], two or more tokens
  DecoderTaps taps;
  ggml_tensor* out = nullptr;  // "dec.logits" [V, seq_len], log-softmaxed
  ggml_cgraph* graph = nullptr;
};

struct CrossKvGraph {
  ggml_tensor* encoder_out = nullptr;  // "dec.encoder_out": a view of enc_out, or the batched input
  ggml_cgraph* graph = nullptr;
};

struct DecoderKvGraph {
  ggml_tensor* token_ids = nullptr;    // "dec.token_ids" I32 [n_tokens]
  ggml_tensor* pos_ids = nullptr;      // "dec.pos_ids" I32 [n_tokens]
  ggml_tensor* causal_mask = nullptr;  // "dec.causal_mask" F32 [n_att, n_tokens] or null
  ggml_tensor* cross_mask = nullptr;   // "dec.cross_mask" F32 [T_cross, n_tokens] or null
  int32_t n_att = 0;                   // attended self positions
  DecoderTaps taps;
  ggml_tensor* logits = nullptr;  // "dec.logits", unless raw logits were asked for
  ggml_tensor* out = nullptr;     // "dec.logits" or "dec.logits_raw" [V, n_tokens]
  ggml_cgraph* graph = nullptr;
};

struct StepGraph {
  ggml_tensor* token_id = nullptr;    // "step.token_id" I32 [1]
  ggml_tensor* pos_id = nullptr;      // "step.pos_id" I32 [1]
  ggml_tensor* kv_idx = nullptr;      // "step.kv_idx" I64 [1]
  ggml_tensor* mask = nullptr;        // "step.mask" F16 [max_n_kv, 1]
  ggml_tensor* cross_mask = nullptr;  // "step.cross_mask" F32 [T_cross, 1] or null
  ggml_tensor* out = nullptr;         // "step.logits_raw" [V, 1]
  int32_t max_n_kv = 0;
  ggml_cgraph* graph = nullptr;
};

struct BatchedStepGraph {
  ggml_tensor* token_ids = nullptr;   // "step.token_ids" I32 [B]
  ggml_tensor* pos_ids = nullptr;     // "step.pos_ids" I32 [B]
  ggml_tensor* kv_idx = nullptr;      // "step.kv_idx" I64 [1, B]
  ggml_tensor* self_mask = nullptr;   // "step.self_mask" F16 [n_kv, 1, 1, B]
  ggml_tensor* cross_mask = nullptr;  // "step.cross_mask" F16 [T_cross, 1, 1, B]
  ggml_tensor* out = nullptr;         // "step.logits_raw_b" [V, B]
  int32_t n_kv = 0;
  int32_t batch = 0;
  ggml_cgraph* graph = nullptr;
};

// The weights and sizes every graph reads.
struct WhisperNet {
  const WhisperWeights& w;
  const WhisperHParams& hp;
};

// Convolutions, positions and pre-norm blocks over n_mel_frames frames (even, at most twice
// max_source_positions).
EncoderGraph build_encoder_graph(ggml_context* ctx, const WhisperNet& net, int32_t n_mel_frames, bool flash);

// seq_len tokens against T_enc encoder frames, without a cache.
PlainDecoderGraph build_decoder_graph(ggml_context* ctx, const WhisperNet& net, int32_t seq_len, int32_t T_enc,
                                      bool flash);

// Keys and values of every decoder layer from `encoder_out` (the session's enc_out) into the
// single cache's cross part.
CrossKvGraph build_cross_kv_graph(ggml_context* ctx, const WhisperNet& net, const WhisperKvCache& cache,
                                  ggml_tensor* encoder_out, int32_t T_enc);

// The attended length of the decoder_kv graph for n_kv positions.
int32_t decoder_attended_length(int32_t n_kv, int32_t kv_pad, int32_t n_ctx);

// n_tokens tokens at positions n_past ... over the single cache; `flags` as above.
DecoderKvGraph build_decoder_graph_kv(ggml_context* ctx, const WhisperNet& net, const WhisperKvCache& cache,
                                      int32_t n_tokens, int32_t n_past, int32_t T_enc, int32_t kv_pad,
                                      uint32_t flags);

// One token at cache row "step.kv_idx" over max_n_kv positions, built once and reused.
StepGraph build_step_graph(ggml_context* ctx, const WhisperNet& net, const WhisperKvCache& cache, int32_t max_n_kv,
                           int32_t T_enc, bool flash);

// The softmax of a step's logits [V, 1] after the suppress list, appended to `graph`: "step.probs"
// (marked as an output) over the logits plus "step.suppress_mask" (F32 [V], 0 or -inf, uploaded
// once and kept across computes). At the greedy index its value is the choice's probability, so
// that a greedy step needs no pass over the row for its log-probability.
struct SuppressedProbs {
  ggml_tensor* suppress_mask = nullptr;
  ggml_tensor* probs = nullptr;
};
SuppressedProbs add_suppressed_probs(ggml_context* ctx, ggml_cgraph* graph, ggml_tensor* logits);

// The batched cross cache from the host-filled "dec.encoder_out" [d, T_enc, B].
CrossKvGraph build_cross_kv_graph_batched(ggml_context* ctx, const WhisperNet& net, const WhisperKvCache& cache,
                                          int32_t T_enc, int32_t batch);

// One token for each of B utterances at the same position over n_kv positions; flash only.
BatchedStepGraph build_step_graph_batched(ggml_context* ctx, const WhisperNet& net, const WhisperKvCache& cache,
                                          int32_t n_kv, int32_t T_cross, int32_t batch, bool flash);

}  // namespace zelcor::whisper
