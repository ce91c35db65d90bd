#include "core/lm/decoder_weights.h"

#include <ggml.h>

#include "core/api/log.h"
#include "core/limits/tensor_type_rules.h"
#include "core/lm/gate_up_packing.h"
#include "core/weights/tensor_table.h"

namespace zelcor {
namespace {

constexpr const char* kTokenEmbd = "dec.token_embd.weight";

// The embedding of any type rows can be looked up in; its two extents are checked.
bool bind_any_type_embedding(ggml_context* ctx, const DecoderShape& shape, ggml_tensor*& out,
                             const char* caller) {
  out = ggml_get_tensor(ctx, kTokenEmbd);
  if (out == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: missing tensor \"%s\"", caller, kTokenEmbd);
    return false;
  }
  const int64_t want[2] = {shape.hidden, shape.vocab};
  for (int d = 0; d < 2; ++d) {
    if (out->ne[d] != want[d]) {
      log_printf(ZELCOR_LOG_ERROR, "%s: %s ne[%d]=%lld, expected %lld", caller, kTokenEmbd, d,
                 static_cast<long long>(out->ne[d]), static_cast<long long>(want[d]));
      out = nullptr;
      return false;
    }
  }
  if (require_row_lookup_type(caller, out) != ZELCOR_OK) {
    out = nullptr;
    return false;
  }
  return true;
}

bool bind_layer(ggml_context* ctx, const DecoderShape& s, const DecoderNaming& naming, int il,
                DecoderLayerWeights& l, const char* caller) {
  const int64_t h = s.hidden, q = static_cast<int64_t>(s.n_heads) * s.head_dim;
  const int64_t kv = static_cast<int64_t>(s.n_kv_heads) * s.head_dim, ff = s.intermediate;
  auto name = [&](const char* suffix) { return decoder_layer_tensor_name(naming.layer_word, il, suffix); };
  using T = TensorTypes;
  if (!bind_tensor(ctx, name("norm_attn.weight"), T::F32, {h}, l.attn_norm, caller) ||
      !bind_tensor(ctx, name("norm_ffn.weight"), T::F32, {h}, l.ffn_norm, caller) ||
      !bind_tensor(ctx, name("attn.q.weight"), T::Matrix, {h, q}, l.wq, caller) ||
      !bind_tensor(ctx, name("attn.k.weight"), T::Matrix, {h, kv}, l.wk, caller) ||
      !bind_tensor(ctx, name("attn.v.weight"), T::Matrix, {h, kv}, l.wv, caller) ||
      !bind_tensor(ctx, name("attn.o.weight"), T::Matrix, {q, h}, l.wo, caller)) {
    return false;
  }
  if (naming.qk_norm &&
      (!bind_tensor(ctx, name("attn.q_norm.weight"), T::F32, {s.head_dim}, l.q_norm, caller) ||
       !bind_tensor(ctx, name("attn.k_norm.weight"), T::F32, {s.head_dim}, l.k_norm, caller))) {
    return false;
  }
  if (!bind_tensor(ctx, name("ffn.gate.weight"), T::Matrix, {h, ff}, l.gate, caller) ||
      !bind_tensor(ctx, name("ffn.up.weight"), T::Matrix, {h, ff}, l.up, caller) ||
      !bind_tensor(ctx, name("ffn.down.weight"), T::Matrix, {ff, h}, l.down, caller)) {
    return false;
  }
  if (l.gate->type != l.up->type) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ffn gate/up dtype mismatch at layer %d (%d vs %d)", caller, il,
               static_cast<int>(l.gate->type), static_cast<int>(l.up->type));
    return false;
  }
  return true;
}

}  // namespace

CausalLmLayer DecoderLayerWeights::block(ggml_tensor* ffn_scale) const {
  CausalLmLayer layer;
  layer.attn_norm = attn_norm;
  layer.ffn_norm = ffn_norm;
  layer.wq = wq;
  layer.wk = wk;
  layer.wv = wv;
  layer.wo = wo;
  layer.q_norm = q_norm;
  layer.k_norm = k_norm;
  layer.w_gate_up = gate_up;
  layer.w_down = down;
  layer.ffn_scale = ffn_scale;
  return layer;
}

std::string decoder_layer_tensor_name(const char* layer_word, int layer, const char* suffix) {
  return std::string("dec.") + layer_word + "." + std::to_string(layer) + "." + suffix;
}

int bind_decoder_tensors(ggml_context* ctx, const DecoderShape& shape, const DecoderNaming& naming,
                         DecoderWeights& out, const char* caller) {
  out = DecoderWeights{};
  const bool embedding = naming.embedding_any_type
                             ? bind_any_type_embedding(ctx, shape, out.token_embd, caller)
                             : bind_tensor(ctx, kTokenEmbd, TensorTypes::Matrix, {shape.hidden, shape.vocab},
                                           out.token_embd, caller);
  if (!embedding) return ZELCOR_ERR_GGUF_LOAD;
  out.layers.resize(static_cast<size_t>(shape.n_layers));
  for (int il = 0; il < shape.n_layers; ++il) {
    if (!bind_layer(ctx, shape, naming, il, out.layers[static_cast<size_t>(il)], caller)) {
      return ZELCOR_ERR_GGUF_LOAD;
    }
  }
  if (!bind_tensor(ctx, "dec.output_norm.weight", TensorTypes::F32, {shape.hidden}, out.output_norm,
                   caller)) {
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (!naming.tied_head && !bind_tensor(ctx, "dec.output.weight", TensorTypes::Matrix,
                                        {shape.hidden, shape.vocab}, out.output, caller)) {
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

zelcor_status pack_decoder_gate_up(ggml_backend* backend, const DecoderShape& shape, DecoderWeights& weights,
                                   GraphCtx& holder, const char* caller) {
  std::vector<GateUpEntry> entries;
  entries.reserve(weights.layers.size());
  for (DecoderLayerWeights& l : weights.layers) entries.push_back({l.gate, l.up, &l.gate_up});
  const zelcor_status status =
      pack_gate_up(backend, shape.hidden, shape.intermediate, entries, holder, caller);
  if (status != ZELCOR_OK) holder.release();
  return status;
}

}  // namespace zelcor
