#pragma once

#include <vector>

#include "core/blocks/biased_transformer_block.h"
#include "core/lm/decoder_weights.h"
#include "core/sanm/sanm_stack.h"
#include "models/funasr_nano/funasr_nano_hparams.h"

struct ggml_context;
struct ggml_tensor;

namespace zelcor::funasr_nano {

// One post-residual transformer block of the adaptor.
using FunAsrNanoAdaptorBlock = BiasedTransformerBlock;

struct FunAsrNanoWeights {
  sanm::SanmStackWeights encoder;
  ggml_tensor* linear1_w = nullptr;  // [encoder_dim, pre_ffn_dim]
  ggml_tensor* linear1_b = nullptr;
  ggml_tensor* linear2_w = nullptr;  // [pre_ffn_dim, llm_dim]
  ggml_tensor* linear2_b = nullptr;
  std::vector<FunAsrNanoAdaptorBlock> adaptor;
  DecoderWeights dec;  // tied head: the logits read dec.token_embd.weight
};

// Binds the SAN-M stack, the adaptor, then the decoder ("dec.layers.<i>.*" with per-head q and k
// norms, an embedding of any type, tied head). 0, 1 without a context, or 4 after the first refusal
// is logged.
int bind_tensors(ggml_context* ctx, const FunAsrNanoHparams& hp, FunAsrNanoWeights& w);

}  // namespace zelcor::funasr_nano
