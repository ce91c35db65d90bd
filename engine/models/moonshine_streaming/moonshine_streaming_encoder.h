#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "models/moonshine_streaming/moonshine_streaming_hparams.h"
#include "models/moonshine_streaming/moonshine_streaming_weights.h"

struct ggml_cgraph;
struct ggml_context;
struct ggml_tensor;

namespace zelcor::moonshine_streaming {

// The nodes of the encoder graph and the bytes of a compute context that holds it: the tested budget,
// grown with the model's layers.
size_t encoder_graph_nodes(const MoonshineStreamingHParams& hp);
size_t encoder_graph_context_bytes(const MoonshineStreamingHParams& hp);

// What an encoder graph computes: everything from the raw samples, the embedder alone (from the samples
// to the second convolution's output), or the blocks and the final norm alone (from that output).
enum class EncoderPart { Whole, Embedder, Blocks };

struct EncoderGraph {
  ggml_tensor* audio = nullptr;     // "enc.audio.in" F32 [N], the raw samples; for the blocks alone
                                    // "enc.features.in" F32 [E, T_enc], the embedder's output
  std::vector<ggml_tensor*> masks;  // "enc.swa_mask.<l>" F32 [T_enc, T_enc], fill_window_mask of layer l
  ggml_tensor* output = nullptr;    // "enc.final" F32 [E, T_enc] (the embedder alone: its output)
  // Debug taps in order: the audio, "enc.embedder.cmvn.out", "enc.embedder.comp.out",
  // "enc.embedder.linear.out", "enc.embedder.conv1.out", "enc.embedder.conv2.out",
  // "enc.block.<l>.out" of the tap blocks, "enc.final".
  std::vector<ggml_tensor*> taps;
  ggml_cgraph* graph = nullptr;
  int32_t T_enc = 0;
};

// Whether block `block` of `n_blocks` carries a named tap: every block of at most 8, else the first,
// the last and those at rint((n - 1) x 0.25), rint((n - 1) x 0.5) and rint((n - 1) x 0.75), halves
// rounding to even.
bool is_tap_block(int32_t block, int32_t n_blocks);

// The encoder of N raw samples (a multiple of frame_len): per-frame normalisation, the learned asinh
// compression, a SiLU frame projection, two causal stride-2 convolutions (four frames become one),
// pre-norm blocks attending within their layer's sliding window, the final norm; `part` takes the
// embedder or the blocks alone, the blocks from n_input = T_enc frames of its output. An empty record
// (no graph) after a logged refusal: no context, no input, fewer than a frame, or a partial frame.
EncoderGraph build_encoder_graph(ggml_context* ctx, const MoonshineStreamingWeights& w,
                                 const MoonshineStreamingHParams& hp, int32_t n_input, bool flash,
                                 EncoderPart part = EncoderPart::Whole);

}  // namespace zelcor::moonshine_streaming
