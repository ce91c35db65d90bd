#include "models/cohere/cohere_decoder.h"

#include <ggml.h>

#include "core/backend/tensor_dump.h"
#include "core/blocks/graph_helpers.h"

namespace zelcor::cohere {
namespace {

ggml_tensor* tap(ggml_tensor* t, const char* name, ggml_tensor** slot) {
  if (slot == nullptr) return t;
  set_tensor_name(t, name);
  *slot = debug_mark_output(t);
  return t;
}

}  // namespace

CohereDecoder::CohereDecoder(const CohereHParams& hp, const CohereWeights& w) : hp_(hp), w_(w) {
  for (const CohereDecoderBlock& b : w.dec_blocks) {
    self_.push_back({{b.self_q_w, b.self_q_b}, {b.self_k_w, b.self_k_b}, {b.self_v_w, b.self_v_b},
                     {b.self_out_w, b.self_out_b}});
    cross_.push_back({{b.cross_q_w, b.cross_q_b}, {b.cross_k_w, b.cross_k_b}, {b.cross_v_w, b.cross_v_b},
                      {b.cross_out_w, b.cross_out_b}});
  }
}

ggml_tensor* CohereDecoder::embed(ggml_context* ctx, ggml_tensor* tokens, ggml_tensor* positions,
                                  EncDecTaps* taps) const {
  ggml_tensor* tok = tap(ggml_get_rows(ctx, w_.token_embedding, tokens), "dec.token_emb",
                         taps != nullptr ? &taps->token_emb : nullptr);
  ggml_tensor* pos = tap(ggml_get_rows(ctx, w_.pos_enc, positions), "dec.pos_emb",
                         taps != nullptr ? &taps->pos_emb : nullptr);
  return tap(norm_affine(ctx, ggml_add(ctx, tok, pos), w_.embed_norm_w, w_.embed_norm_b), "dec.embed_norm",
             taps != nullptr ? &taps->embed_norm : nullptr);
}

ggml_tensor* CohereDecoder::self_norm(ggml_context* ctx, int layer, ggml_tensor* x) const {
  const CohereDecoderBlock& b = w_.dec_blocks[static_cast<size_t>(layer)];
  return norm_affine(ctx, x, b.norm_self_w, b.norm_self_b);
}

ggml_tensor* CohereDecoder::cross_norm(ggml_context* ctx, int layer, ggml_tensor* x) const {
  const CohereDecoderBlock& b = w_.dec_blocks[static_cast<size_t>(layer)];
  return norm_affine(ctx, x, b.norm_cross_w, b.norm_cross_b);
}

ggml_tensor* CohereDecoder::feed_forward(ggml_context* ctx, int layer, ggml_tensor* x) const {
  const CohereDecoderBlock& b = w_.dec_blocks[static_cast<size_t>(layer)];
  ggml_tensor* h = linear(ctx, norm_affine(ctx, x, b.norm_ff_w, b.norm_ff_b), b.ff_in_w, b.ff_in_b);
  h = hp_.activation == "relu" ? ggml_relu(ctx, h) : ggml_silu(ctx, h);
  return linear(ctx, h, b.ff_out_w, b.ff_out_b);
}

ggml_tensor* CohereDecoder::head(ggml_context* ctx, ggml_tensor* x, EncDecTaps* taps) const {
  ggml_tensor* normed = tap(norm_affine(ctx, x, w_.final_norm_w, w_.final_norm_b), "dec.out_before_head",
                            taps != nullptr ? &taps->out_before_head : nullptr);
  return linear(ctx, normed, w_.token_embedding, w_.head_bias);
}

}  // namespace zelcor::cohere
