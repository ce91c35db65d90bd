#pragma once

#include <cstdint>
#include <vector>

#include "models/granite_speech/granite_speech_hparams.h"
#include "models/granite_speech/granite_speech_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

namespace zelcor::granite {

// The query-former projector over the encoder output of one utterance: windows of window_size frames
// (the last one zero padded), each read by window_size / downsample_rate queries.
struct GraniteProjectorGraph {
  ggml_tensor* enc_in = nullptr;       // "proj.enc_in" [encoder_hidden_size, T_enc]
  ggml_tensor* enc_pad = nullptr;      // "proj.enc_pad" [encoder_hidden_size, padding], only with padding
  ggml_tensor* qformer_out = nullptr;  // "proj.qformer.out" [P, tokens per window, n_windows], a tap
  ggml_tensor* out = nullptr;          // "proj.out" [decoder hidden_size, n_audio]
  ggml_cgraph* graph = nullptr;
  int32_t n_windows = 0;
  int32_t n_audio = 0;  // windows x tokens per window
  int32_t padding = 0;  // zero frames after the last one
};

// A record without graph after a refusal (logged).
GraniteProjectorGraph build_projector_graph(ggml_context* ctx, const GraniteWeights& w,
                                            const GraniteHparams& hp, int64_t t_enc);

// Fills the allocated graph's inputs from the encoder output (T_enc rows of encoder_hidden_size): 0,
// or 8 logged when the output holds another count of values than the graph's input takes.
int fill_projector_inputs(const GraniteProjectorGraph& g, const std::vector<float>& encoder_out);

}  // namespace zelcor::granite
