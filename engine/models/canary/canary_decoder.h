#pragma once

#include <vector>

#include "core/encdec/enc_dec_decoder.h"
#include "models/canary/canary_hparams.h"
#include "models/canary/canary_weights.h"

namespace zelcor::canary {

// The Canary decoder's arithmetic: token plus position embedding and a layer norm, pre-norm
// layers with biased projections and a ReLU or SiLU feed-forward, the final norm and a head of
// its own. The full logits are always log-softmaxed; the prompt graph names the sub-layer outputs.
class CanaryDecoder : public EncDecDecoder {
 public:
  CanaryDecoder(const CanaryHParams& hp, const CanaryWeights& w);

  const char* arch() const override { return "canary"; }
  int32_t width() const override { return hp_.dec_d_model; }
  int32_t heads() const override { return hp_.dec_n_heads; }
  int32_t layers() const override { return hp_.dec_n_layers; }
  bool log_softmax() const override { return true; }
  bool names_sublayers() const override { return true; }

  ggml_tensor* embed(ggml_context* ctx, ggml_tensor* tokens, ggml_tensor* positions,
                     EncDecTaps* taps) const override;
  ggml_tensor* self_norm(ggml_context* ctx, int layer, ggml_tensor* x) const override;
  ggml_tensor* cross_norm(ggml_context* ctx, int layer, ggml_tensor* x) const override;
  const EncDecAttention& self_attention(int layer) const override {
    return self_[static_cast<size_t>(layer)];
  }
  const EncDecAttention& cross_attention(int layer) const override {
    return cross_[static_cast<size_t>(layer)];
  }
  ggml_tensor* feed_forward(ggml_context* ctx, int layer, ggml_tensor* x) const override;
  ggml_tensor* head(ggml_context* ctx, ggml_tensor* x, EncDecTaps* taps) const override;

 private:
  const CanaryHParams& hp_;
  const CanaryWeights& w_;
  std::vector<EncDecAttention> self_, cross_;
};

}  // namespace zelcor::canary
