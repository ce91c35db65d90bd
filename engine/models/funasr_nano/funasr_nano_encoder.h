#pragma once

#include <cstdint>

#include <ggml.h>

#include "core/sanm/sanm_stack.h"
#include "models/funasr_nano/funasr_nano_hparams.h"
#include "models/funasr_nano/funasr_nano_weights.h"

// The audio graphs of FunASR Nano: the SAN-M encoder over T LFR rows and the adaptor that maps each
// encoder row to one row of the decoder's width. Both always use flash attention.
namespace zelcor::funasr_nano {

// Members are null when the builder refused; the graph alone when its creation failed.
struct FunAsrNanoEncoderGraph {
  ggml_tensor* features = nullptr;   // "frontend.fbank.lfr.cmvn.out" [d_input, T], an input
  ggml_tensor* positions = nullptr;  // "pe.in" [d_input, T], an input
  ggml_tensor* embedded = nullptr;   // "enc.embed.out": features x sqrt(d_model) + positions
  sanm::SanmStackTaps stack;         // stack.tp_norm, "enc.tp_norm.out" [d_model, T], is the output
  ggml_tensor* out = nullptr;
  ggml_cgraph* graph = nullptr;
};

FunAsrNanoEncoderGraph build_encoder_graph(ggml_context* ctx, const FunAsrNanoWeights& w,
                                           const FunAsrNanoHparams& hp, int32_t n_frames);

struct FunAsrNanoAdaptorGraph {
  ggml_tensor* input = nullptr;    // "adaptor.enc_in" [encoder_dim, T]
  ggml_tensor* linear1 = nullptr;  // "adaptor.linear1.out", before the ReLU
  ggml_tensor* linear2 = nullptr;  // "adaptor.linear2.out"
  ggml_tensor* block0 = nullptr;   // "adaptor.blocks.0.out", with at least one block
  ggml_tensor* out = nullptr;      // "adaptor.out" [llm_dim, T]
  ggml_cgraph* graph = nullptr;
};

FunAsrNanoAdaptorGraph build_adaptor_graph(ggml_context* ctx, const FunAsrNanoWeights& w,
                                           const FunAsrNanoHparams& hp, int32_t n_frames);

}  // namespace zelcor::funasr_nano
