#pragma once

#include <cstdint>

#include "core/batch/batched_decode.h"
#include "core/encdec/enc_dec_decoder.h"
#include "core/encdec/enc_dec_kv_cache.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

// The graphs of encoder-decoder decoding over an EncDecKvCache. Builders return an empty result
// (null graph) after a logged refusal.
namespace zelcor {

struct CrossKvGraph {
  ggml_tensor* encoder_out = nullptr;  // "dec.encoder_out" F32 [d, T_enc] or [d, T_enc_max, B]
  ggml_cgraph* graph = nullptr;
};

struct DecoderPromptGraph {
  ggml_tensor* token_ids = nullptr;    // "dec.token_ids" I32 [n]
  ggml_tensor* pos_ids = nullptr;      // "dec.pos_ids" I32 [n]
  ggml_tensor* causal_mask = nullptr;  // "dec.causal_mask" F32 [n_past + n, n], two or more tokens
  ggml_tensor* logits = nullptr;       // "dec.logits" [vocab, n]
  ggml_tensor* argmax = nullptr;       // "dec.argmax" I32 [1], when asked for
  EncDecTaps taps;
  ggml_cgraph* graph = nullptr;
};

struct DecoderStepGraph {
  ggml_tensor* token_id = nullptr;  // "step.token_id" I32 [1]
  ggml_tensor* pos_id = nullptr;    // "step.pos_id" I32 [1]
  ggml_tensor* kv_idx = nullptr;    // "step.kv_idx" I64 [1]
  ggml_tensor* mask = nullptr;      // "step.mask" F16 [max_n_kv, 1]
  ggml_tensor* argmax = nullptr;    // "step.argmax" I32 [1]
  int32_t max_n_kv = 0;
  ggml_cgraph* graph = nullptr;
};

// The nodes of a graph over every decoder layer, computed from the decoder's layer count
// (stack_graph_nodes); and the bytes of a compute context, at least `floor_bytes`, that holds such a
// graph.
size_t decoder_graph_nodes(const EncDecDecoder& dec);
size_t decoder_context_bytes(const EncDecDecoder& dec, size_t floor_bytes);

// Keys and values of every layer from the encoder output into the cross cache.
CrossKvGraph build_cross_kv_graph(ggml_context* ctx, const EncDecDecoder& dec, const EncDecKvCache& cache,
                                  int32_t T_enc);

// n_tokens tokens at positions n_past ...: writes their keys and values into the self cache and
// gives the logits (log-softmaxed when the decoder asks for it and no argmax is wanted) or, with
// want_argmax, the argmax of the last position's logits.
DecoderPromptGraph build_decoder_graph_kv(ggml_context* ctx, const EncDecDecoder& dec, const EncDecKvCache& cache,
                                          int32_t n_tokens, int32_t n_past, int32_t T_enc, bool want_argmax,
                                          bool flash);

// One token at the cache row "step.kv_idx", attending max_n_kv positions through "step.mask".
DecoderStepGraph build_step_graph(ggml_context* ctx, const EncDecDecoder& dec, const EncDecKvCache& cache,
                                  int32_t max_n_kv, int32_t T_enc, bool flash);

// The batched cross cache from "dec.encoder_out" [d, T_enc_max, B].
CrossKvGraph build_cross_kv_graph_batched(ggml_context* ctx, const EncDecDecoder& dec, const EncDecKvCache& cache,
                                          int32_t T_enc_max, int32_t batch);

// One token for each of B utterances over n_kv positions, with flash attention; `cross_mask`
// (F16 [T_enc_max, 1, 1, B], "step.cross_mask") limits each utterance to its own frames. The
// result's mask is "step.self_mask"; its logits "step.logits" are an output.
BatchedStepGraph build_step_graph_batched(ggml_context* ctx, const EncDecDecoder& dec, const EncDecKvCache& cache,
                                          int32_t n_kv, int32_t T_enc_max, int32_t batch, bool flash,
                                          ggml_tensor* cross_mask);

// The host causal mask of n_tokens rows over n_past + n_tokens columns: 0 where column <=
// n_past + row, -1e9 beyond.
std::vector<float> causal_mask_values(int32_t n_tokens, int32_t n_past);

}  // namespace zelcor
