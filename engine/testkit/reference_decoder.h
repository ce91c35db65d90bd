#pragma once

#include <cstdint>
#include <vector>

#include "core/lm/decoder_block.h"
#include "testkit/reference_ops.h"

// A double-precision reference of the audio-language models' causal decoder, written as plain
// loops over the block's definition: pre-norm layers (RMS norm, optional per-head q and k norms,
// NEOX rotary embedding over the whole head, grouped-query attention, SwiGLU feed-forward), then
// the output norm and the head. Weights are in ggml order: a weight [in, out] is `out` rows of `in`.
namespace zelcor::testkit::ref {

struct DecoderLayerRef {
  Vec attn_norm, ffn_norm, wq, wk, wv, wo;
  Vec q_norm, k_norm;  // empty: no per-head norm
  Vec w_gate_up;       // d_model x 2 d_ff, the gate rows first
  Vec w_down;
  Vec ffn_scale;  // empty: none; else multiplies the normed feed-forward input
};

struct DecoderDims {
  int64_t d_model = 16, d_ff = 12, n_layer = 2;
  CausalLmHparams hp{4, 2, 8, 4096, 1e-6f, 10000.0f};
};

// The arithmetic in which the families' decoders differ from the plain one; the defaults are plain.
struct DecoderVariant {
  bool causal = true;                 // false: every position attends to every position
  double attention_scale = 0.0;       // score scale; 0 means 1 / sqrt(head_dim)
  double residual_multiplier = 1.0;   // scales the attention and feed-forward outputs before their residuals
  double embedding_multiplier = 1.0;  // scales the input rows before the first layer
  double logits_scaling = 0.0;        // the logits are divided by it when it is positive
};

// The layers over x (rows of d_model) at the given positions; returns the last layer's rows.
std::vector<Vec> reference_decode(const std::vector<DecoderLayerRef>& layers, const DecoderDims& dims,
                                  std::vector<Vec> x, const std::vector<int32_t>& positions,
                                  const DecoderVariant& variant = {});

// A whole language model: the token embedding (vocab rows of d_model), the layers, the output norm
// and the head (vocab rows of d_model; empty when the head is the token embedding).
struct LmRef {
  int64_t vocab = 0;
  Vec token_embd;
  std::vector<DecoderLayerRef> layers;
  Vec output_norm;
  Vec output;

  const Vec& head() const { return output.empty() ? token_embd : output; }
};

// The embedding rows of the ids.
std::vector<Vec> embed_tokens(const LmRef& lm, const DecoderDims& dims, const std::vector<int32_t>& ids);

// The logits of every input row (rows at positions 0, 1, ...).
std::vector<Vec> lm_logits(const LmRef& lm, const DecoderDims& dims, const std::vector<Vec>& rows,
                           const DecoderVariant& variant = {});

// The index of the largest value; the first one wins a tie.
int32_t argmax(const Vec& values);

// Greedy decoding after the prompt rows, recomputed from the start for every token: each new token
// is the argmax of the last row's logits and is appended through its embedding. Stops after the
// end token (which is kept) or after max_new tokens.
std::vector<int32_t> greedy_decode(const LmRef& lm, const DecoderDims& dims, std::vector<Vec> prompt_rows,
                                   int32_t end_token, int32_t max_new, const DecoderVariant& variant = {});

}  // namespace zelcor::testkit::ref
