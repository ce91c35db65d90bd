#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lm/decoder_block.h"
#include "core/lm/graph_ctx.h"
#include "zelcor.h"

struct ggml_backend;
struct ggml_context;
struct ggml_tensor;

// The tensors of an audio-language model's causal decoder, bound by name from the file:
//   dec.token_embd.weight               [hidden, vocab]
//   dec.<word>.<i>.norm_attn.weight     [hidden]        dec.<word>.<i>.norm_ffn.weight [hidden]
//   dec.<word>.<i>.attn.q.weight        [hidden, n_heads x head_dim]
//   dec.<word>.<i>.attn.k.weight, .v    [hidden, n_kv_heads x head_dim]
//   dec.<word>.<i>.attn.o.weight        [n_heads x head_dim, hidden]
//   dec.<word>.<i>.attn.q_norm.weight, .k_norm   [head_dim]   (only with per-head norms)
//   dec.<word>.<i>.ffn.gate.weight, .up [hidden, intermediate]   (the same type)
//   dec.<word>.<i>.ffn.down.weight      [intermediate, hidden]
//   dec.output_norm.weight              [hidden]
//   dec.output.weight                   [hidden, vocab]  (only with an untied head)
// Norms are F32; matrices have any of the weight types of TensorTypes::Matrix.
namespace zelcor {

struct DecoderShape {
  int32_t n_layers = 0;
  int32_t hidden = 0;
  int32_t intermediate = 0;
  int32_t n_heads = 0;
  int32_t n_kv_heads = 0;
  int32_t head_dim = 0;
  int32_t vocab = 0;
};

struct DecoderNaming {
  const char* layer_word = "blocks";  // "blocks" or "layers": dec.<word>.<i>.*
  bool qk_norm = false;               // the layers carry attn.q_norm and attn.k_norm
  bool tied_head = true;              // the head is the token embedding; dec.output.weight is not looked up
  // The token embedding of any type, checked by its extents alone; otherwise a weight type.
  bool embedding_any_type = false;
};

struct DecoderLayerWeights {
  ggml_tensor* attn_norm = nullptr;
  ggml_tensor* ffn_norm = nullptr;
  ggml_tensor* wq = nullptr;
  ggml_tensor* wk = nullptr;
  ggml_tensor* wv = nullptr;
  ggml_tensor* wo = nullptr;
  ggml_tensor* q_norm = nullptr;
  ggml_tensor* k_norm = nullptr;
  ggml_tensor* gate = nullptr;
  ggml_tensor* up = nullptr;
  ggml_tensor* down = nullptr;
  ggml_tensor* gate_up = nullptr;  // packed at load (pack_decoder_gate_up)

  // The layer as the causal_lm blocks read it, with an optional feed-forward input scale.
  CausalLmLayer block(ggml_tensor* ffn_scale = nullptr) const;
};

struct DecoderWeights {
  ggml_tensor* token_embd = nullptr;
  std::vector<DecoderLayerWeights> layers;
  ggml_tensor* output_norm = nullptr;
  ggml_tensor* output = nullptr;  // null with a tied head

  // The matrix that turns the normed hidden state into logits.
  ggml_tensor* head() const { return output != nullptr ? output : token_embd; }
};

// The name of a layer tensor: "dec.<word>.<layer>.<suffix>".
std::string decoder_layer_tensor_name(const char* layer_word, int layer, const char* suffix);

// Binds the token embedding, every layer in order, the output norm and, with an untied head, the
// output matrix. 0, or 4 at the first refusal, logged with `caller`: expect_tensor's messages,
// "<caller>: missing tensor \"dec.token_embd.weight\"" and "<caller>: dec.token_embd.weight
// ne[<d>]=<got>, expected <want>" for an embedding of any type, and "<caller>: ffn gate/up dtype
// mismatch at layer <i> (<gate> vs <up>)" after a layer's down projection.
int bind_decoder_tensors(ggml_context* ctx, const DecoderShape& shape, const DecoderNaming& naming,
                         DecoderWeights& out, const char* caller);

// Packs every layer's gate and up into its gate_up slot (pack_gate_up), all in `holder`. On a
// failure `holder` is released and the status returned.
zelcor_status pack_decoder_gate_up(ggml_backend* backend, const DecoderShape& shape, DecoderWeights& weights,
                                   GraphCtx& holder, const char* caller);

}  // namespace zelcor
