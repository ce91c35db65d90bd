#pragma once

#include <string>
#include <vector>

#include <ggml.h>

#include "models/sortformer/sortformer_hparams.h"

namespace zelcor::sortformer {

// One post-LN transformer block of the head, "tf.blocks.%d.*".
struct TransformerBlockWeights {
  ggml_tensor *norm_1_w = nullptr, *norm_1_b = nullptr;
  ggml_tensor *q_w = nullptr, *q_b = nullptr, *k_w = nullptr, *k_b = nullptr;
  ggml_tensor *v_w = nullptr, *v_b = nullptr, *out_w = nullptr, *out_b = nullptr;
  ggml_tensor *norm_2_w = nullptr, *norm_2_b = nullptr;
  ggml_tensor *ff_in_w = nullptr, *ff_in_b = nullptr, *ff_out_w = nullptr, *ff_out_b = nullptr;
};

// The network after the encoder: the projection to the transformer's width, the transformer
// blocks and the sigmoid speaker head. The two-speaker-frame head "diar.spk_head.*" is checked
// but no graph uses it.
struct SortformerHeadWeights {
  ggml_tensor *proj_w = nullptr, *proj_b = nullptr;
  std::vector<TransformerBlockWeights> blocks;
  ggml_tensor *fc1_w = nullptr, *fc1_b = nullptr;
  ggml_tensor *single_w = nullptr, *single_b = nullptr;
  ggml_tensor *spk_w = nullptr, *spk_b = nullptr;
};

// Binds and checks the head's tensors, each name after `prefix`: 0, or 4 at the first refusal
// (logged).
int bind_sortformer_head_weights(ggml_context* ctx, const SortformerHParams& hp, SortformerHeadWeights& w,
                                 const std::string& prefix);

}  // namespace zelcor::sortformer
