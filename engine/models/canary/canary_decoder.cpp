#include "models/canary/canary_decoder.h"

#include <ggml.h>

#include "core/backend/tensor_dump.h"
#include "core/blocks/graph_helpers.h"

namespace zelcor::canary {
namespace {

ggml_tensor* tap(ggml_tensor* t, const char* name, ggml_tensor** slot) {
  if (slot == nullptr) return t;
  set_tensor_name(t, name);
  *slot = debug_mark_output(t);
  return t;
}

}  // namespace

CanaryDecoder::CanaryDecoder(const CanaryHParams& hp, const CanaryWeights& w) : hp_(hp), w_(w) {
  for (const CanaryDecoderLayer& l : w.layers) {
    self_.push_back({{l.self_q_w, l.self_q_b},
                     {l.self_k_w, l.self_k_b},
                     {l.self_v_w, l.self_v_b},
                     {l.self_o_w, l.self_o_b}});
    cross_.push_back({{l.cross_q_w, l.cross_q_b},
                      {l.cross_k_w, l.cross_k_b},
                      {l.cross_v_w, l.cross_v_b},
                      {l.cross_o_w, l.cross_o_b}});
  }
}

ggml_tensor* CanaryDecoder::embed(ggml_context* ctx, ggml_tensor* tokens, ggml_tensor* positions,
                                  EncDecTaps* taps) const {
  ggml_tensor* tok = tap(ggml_get_rows(ctx, w_.token_embedding, tokens), "dec.token_emb",
                         taps != nullptr ? &taps->token_emb : nullptr);
  ggml_tensor* pos = tap(ggml_get_rows(ctx, w_.pos_enc, positions), "dec.pos_emb",
                         taps != nullptr ? &taps->pos_emb : nullptr);
  return tap(norm_affine(ctx, ggml_add(ctx, tok, pos), w_.embed_norm_w, w_.embed_norm_b), "dec.embed_norm",
             taps != nullptr ? &taps->embed_norm : nullptr);
}

ggml_tensor* CanaryDecoder::self_norm(ggml_context* ctx, int layer, ggml_tensor* x) const {
  const CanaryDecoderLayer& l = w_.layers[static_cast<size_t>(layer)];
  return norm_affine(ctx, x, l.norm1_w, l.norm1_b);
}

ggml_tensor* CanaryDecoder::cross_norm(ggml_context* ctx, int layer, ggml_tensor* x) const {
  const CanaryDecoderLayer& l = w_.layers[static_cast<size_t>(layer)];
  return norm_affine(ctx, x, l.norm2_w, l.norm2_b);
}

ggml_tensor* CanaryDecoder::feed_forward(ggml_context* ctx, int layer, ggml_tensor* x) const {
  const CanaryDecoderLayer& l = w_.layers[static_cast<size_t>(layer)];
  ggml_tensor* h = linear(ctx, norm_affine(ctx, x, l.norm3_w, l.norm3_b), l.ffn_up_w, l.ffn_up_b);
  h = hp_.activation == "relu" ? ggml_relu(ctx, h) : ggml_silu(ctx, h);
  return linear(ctx, h, l.ffn_down_w, l.ffn_down_b);
}

ggml_tensor* CanaryDecoder::head(ggml_context* ctx, ggml_tensor* x, EncDecTaps* taps) const {
  ggml_tensor* normed = tap(norm_affine(ctx, x, w_.final_norm_w, w_.final_norm_b), "dec.out_before_head",
                            taps != nullptr ? &taps->out_before_head : nullptr);
  return linear(ctx, normed, w_.head_w, w_.head_b);
}

}  // namespace zelcor::canary
