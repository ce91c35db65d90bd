#pragma once

#include <vector>

#include "core/encdec/enc_dec_decoder.h"
#include "models/cohere/cohere_hparams.h"
#include "models/cohere/cohere_weights.h"

namespace zelcor::cohere {

// The Cohere decoder's arithmetic: token plus learned position embedding and a layer norm, pre-norm
// blocks with biased projections, a ReLU or SiLU feed-forward, the final norm and the head tied to
// the token embedding.
class CohereDecoder : public EncDecDecoder {
 public:
  CohereDecoder(const CohereHParams& hp, const CohereWeights& w);

  const char* arch() const override { return "cohere"; }
  int32_t width() const override { return hp_.dec_hidden; }
  int32_t heads() const override { return hp_.dec_n_heads; }
  int32_t layers() const override { return hp_.dec_n_layers; }
  bool log_softmax() const override { return hp_.log_softmax; }

  ggml_tensor* embed(ggml_context* ctx, ggml_tensor* tokens, ggml_tensor* positions, EncDecTaps* taps) const override;
  ggml_tensor* self_norm(ggml_context* ctx, int layer, ggml_tensor* x) const override;
  ggml_tensor* cross_norm(ggml_context* ctx, int layer, ggml_tensor* x) const override;
  const EncDecAttention& self_attention(int layer) const override { return self_[static_cast<size_t>(layer)]; }
  const EncDecAttention& cross_attention(int layer) const override { return cross_[static_cast<size_t>(layer)]; }
  ggml_tensor* feed_forward(ggml_context* ctx, int layer, ggml_tensor* x) const override;
  ggml_tensor* head(ggml_context* ctx, ggml_tensor* x, EncDecTaps* taps) const override;

 private:
  const CohereHParams& hp_;
  const CohereWeights& w_;
  std::vector<EncDecAttention> self_, cross_;
};

}  // namespace zelcor::cohere
