#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ggml_context;
struct ggml_tensor;

// What an encoder-decoder architecture supplies to the shared decoding graphs: its decoder's
// sizes, attention projections and the arithmetic around them (embedding, norms, feed-forward,
// head). The graphs own the caches, the attention and the graph inputs and outputs.
namespace zelcor {

struct EncDecProjection {
  ggml_tensor* w = nullptr;  // [d, d]
  ggml_tensor* b = nullptr;  // [d] or null
};

struct EncDecAttention {
  EncDecProjection q, k, v, out;
};

// Named intermediate tensors of the prompt graph, for debug dumps.
struct EncDecTaps {
  ggml_tensor* token_emb = nullptr;
  ggml_tensor* pos_emb = nullptr;
  ggml_tensor* embed_norm = nullptr;
  std::vector<ggml_tensor*> blocks;  // per-layer outputs, or the named sub-layer outputs
  std::vector<std::string> stages;   // the dump's second name of each of `blocks`
  ggml_tensor* out_before_head = nullptr;
  ggml_tensor* logits_raw = nullptr;
};

class EncDecDecoder {
 public:
  virtual ~EncDecDecoder() = default;

  virtual const char* arch() const = 0;  // begins the messages ("cohere")
  virtual int32_t width() const = 0;     // d
  virtual int32_t heads() const = 0;
  virtual int32_t layers() const = 0;
  // Whether the full logits of the prompt graph are log-softmaxed.
  virtual bool log_softmax() const = 0;

  // The normed embedding [d, n] of token ids and positions (I32 [n]).
  virtual ggml_tensor* embed(ggml_context* ctx, ggml_tensor* tokens, ggml_tensor* positions,
                             EncDecTaps* taps) const = 0;
  virtual ggml_tensor* self_norm(ggml_context* ctx, int layer, ggml_tensor* x) const = 0;
  virtual ggml_tensor* cross_norm(ggml_context* ctx, int layer, ggml_tensor* x) const = 0;
  virtual const EncDecAttention& self_attention(int layer) const = 0;
  virtual const EncDecAttention& cross_attention(int layer) const = 0;
  // The feed-forward sub-layer with its norm; the result is added to x.
  virtual ggml_tensor* feed_forward(ggml_context* ctx, int layer, ggml_tensor* x) const = 0;
  // Final norm and output head: logits [vocab, n].
  virtual ggml_tensor* head(ggml_context* ctx, ggml_tensor* x, EncDecTaps* taps) const = 0;

  // Position embedding of the self-attention queries and keys, heads [d / H, H, n] at positions
  // (I32 [n]); keys enter the cache as returned. The default leaves them as they are.
  virtual ggml_tensor* rotate(ggml_context* ctx, ggml_tensor* heads, ggml_tensor* positions) const {
    (void)ctx;
    (void)positions;
    return heads;
  }
  // Whether the prompt graph names the outputs of the self-attention, cross-attention and
  // feed-forward sub-layers of layers 0, layers() / 2 and layers() - 1 ("dec.layer.%d.self_attn.out",
  // ".cross_attn.out", ".ffn.out") in place of every layer's output ("dec.block.%d.out").
  virtual bool names_sublayers() const { return false; }
  // The head width attention runs at, d / H or wider (heads are zero-padded to it).
  virtual int32_t attention_head_dim() const { return width() / heads(); }
};

}  // namespace zelcor
